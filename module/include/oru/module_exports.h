// The two functions a host resolves in the module (C calling convention, exported by plain name). The whole host
// contract (references, identifiers, tracer, localizer, strings, threads) is in docs/host.md.
#pragma once

#include <oru/interfaces.h>
#include <oru/result_code.h>

#include <cstdint>

#if defined(_WIN32)
#define ORU_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define ORU_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// 0 and the factory for the class identifier 0xDB26EDA2; 0x80000043 and null for any other. The factory is static:
// the same object on every call, its AddRef and Release do nothing. reserved is ignored. Any thread.
using oruGetObjectFactoryFn = oru::ResultCode (*)(void* reserved, std::uint32_t classId, IObjectFactory** factory);
// 0 when no module object is alive (the factory does not count), 1 otherwise; unload only after 0.
using oruCanUnloadModuleFn = oru::ResultCode (*)();
