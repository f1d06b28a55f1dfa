// The two functions a host resolves in the module (C calling convention, exported by plain name).
#pragma once

#include <oru/interfaces.h>
#include <oru/result_code.h>

#include <cstdint>

#if defined(_WIN32)
#define ORU_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define ORU_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// 0 and the factory for the class identifier 0xDB26EDA2; 0x80000043 and null for any other.
using oruGetObjectFactoryFn = oru::ResultCode (*)(void* reserved, std::uint32_t classId, IObjectFactory** factory);
// 0 when no module object is alive, 1 otherwise.
using oruCanUnloadModuleFn = oru::ResultCode (*)();
