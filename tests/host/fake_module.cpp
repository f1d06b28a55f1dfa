// A stand-in module library for the loader tests: the two exports, and a switch that makes it report
// live objects. Built once complete and once without oruCanUnloadModule (FAKE_MODULE_INCOMPLETE).
#include <oru/interfaces.h>
#include <oru/result_code.h>

#include <cstdint>

#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {
int alive = 0;
} // namespace

FAKE_EXPORT oru::ResultCode oruGetObjectFactory(void* /*reserved*/, std::uint32_t /*classId*/,
                                                IObjectFactory** factory) {
    if (!factory) return oru::rc::kInvalidArgument;
    *factory = nullptr;
    return oru::rc::kNotImplemented;
}

#if !defined(FAKE_MODULE_INCOMPLETE)
FAKE_EXPORT oru::ResultCode oruCanUnloadModule() {
    return alive ? oru::rc::kFalse : oru::rc::kOk;
}
#endif

FAKE_EXPORT void fakeModuleSetAlive(int value) {
    alive = value;
}
