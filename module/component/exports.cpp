// Exports, the class factory and the library entry point.
#include "component/component.h"
#include "runtime/objbase.h"
#include "runtime/platform.h"
#include "runtime/trace_record.h"

#include <oru/module_exports.h>

namespace {

// The only class factory: static, not reference-counted, not counted among module objects.
class ModuleClassFactory final : public IObjectFactory {
public:
    // The counts are constants because the object lives as long as the module; a 0 from Release
    // does not mean that it is gone.
    std::int32_t ORU_CALL AddRef() override { return 0; }
    std::int32_t ORU_CALL Release() override { return 0; }

    oru::ResultCode ORU_CALL QueryInterface(oru::iid_t iid, void** object) override {
        if (!object) return oru::rc::kInvalidArgument;
        if (iid == 0 || iid == IObjectFactory::kIid) {
            *object = static_cast<IObjectFactory*>(this);
            AddRef();
            return oru::rc::kOk;
        }
        *object = nullptr;
        return oru::rc::kNoInterface;
    }

    oru::ResultCode ORU_CALL CreateInstance(IServiceLocator* locator, oru::iid_t iid, void** object) override {
        if (!object) return oru::rc::kInvalidArgument;
        *object = nullptr;
        if (!locator) return oru::rc::kInvalidArgument;
        using cf::response_provider::ResponseProvider;
        // Holds the object until QueryInterface adds the caller's reference, so a failed
        // FinalConstruct or an unsupported iid destroys it on return.
        oru::objptr_t<ResponseProvider> component;
        const oru::ResultCode created = ResponseProvider::Create(locator, component, locator);
        if (oru::Failed(created)) return created;
        // Runs before any interface is given out, so no caller meets a component without its
        // localization manager.
        const oru::ResultCode finished = component->FinalConstruct();
        if (oru::Failed(finished)) {
            TraceFinalConstructFailure(locator, finished);
            return finished;
        }
        return component->QueryInterface(iid, object);
    }

private:
    // Tracing is best effort: without a tracer or a record nothing is written, and CreateInstance
    // still returns the original result.
    static void TraceFinalConstructFailure(IServiceLocator* locator, oru::ResultCode result) noexcept {
        oru::objptr_t<oru::ITracer> tracer;
        if (oru::Failed(locator->GetInterface(oru::ITracer::kIid, 0, tracer.PutVoid())) || !tracer) return;
        oru::TraceRecord record(tracer.get());
        if (!record) return;
        oru::TraceWriter writer(record);
        writer.WriteCString("Failed to construct object; result = ");
        // Negative codes go out as their 32-bit pattern: -2 becomes 4294967294, fffffffe in hex.
        writer.Hex().WriteUnsigned(static_cast<std::uint32_t>(result));
    }
};

LONG volatile g_factoryLock = 0;

// Spin 4000 exchanges, then yield with Sleep(1) between tries.
void AcquireFactoryLock() noexcept {
    // The exchange returns the old value, so 0 means this thread took the lock. It does not nest:
    // a second acquire by the holder would wait forever.
    for (int tries = 1; InterlockedExchange(&g_factoryLock, 1) != 0; ++tries) {
        if (tries >= 4000) Sleep(1);
    }
}

} // namespace

ORU_MODULE_EXPORT oru::ResultCode oruGetObjectFactory(void* /*reserved*/, std::uint32_t classId,
                                                      IObjectFactory** factory) {
    if (!factory) return oru::rc::kInvalidArgument;
    if (classId != cf::response_provider::kClassId) {
        *factory = nullptr;
        return oru::rc::kNotImplemented;
    }
    // Held while the static is first constructed. Nothing between here and the exchange back to 0
    // may return early, or later callers would wait forever.
    AcquireFactoryLock();
    static ModuleClassFactory instance;
    *factory = &instance;
    instance.AddRef();
    InterlockedExchange(&g_factoryLock, 0);
    return oru::rc::kOk;
}

// The factory is not in the count, so a host must drop its factory pointer before it unloads the
// module on kOk.
ORU_MODULE_EXPORT oru::ResultCode oruCanUnloadModule() {
    // A compare-exchange that never changes the count reads it atomically.
    return InterlockedCompareExchange(&oru::ModuleObjectCount(), 0, 0) == 0 ? oru::rc::kOk : oru::rc::kFalse;
}

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    // Stops the thread attach and detach calls, which this function has no use for.
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
#endif
