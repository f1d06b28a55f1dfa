// The object model of every counted module object: the object base (locator, allocator, tracer), the module
// object count, reference counting, table-driven QueryInterface, creation and destruction.
#pragma once

#include "runtime/current_exception_to_result.h"
#include "runtime/exception.h"
#include "runtime/platform.h"

#include <oru/interfaces.h>
#include <oru/objptr.h>
#include <oru/std_errors.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <tuple>
#include <utility>

namespace oru {

// Number of counted module objects alive; the module may unload when it is 0.
LONG volatile& ModuleObjectCount() noexcept;

// Locator, allocator and tracer, filled from a locator as the first step of construction.
class ObjectBase {
public:
    explicit ObjectBase(IServiceLocator* locator);

    IServiceLocator* Locator() const noexcept { return locator_.get(); }
    IAllocator* Allocator() const noexcept { return allocator_.get(); }
    ITracer* Tracer() const noexcept { return tracer_.get(); }

private:
    objptr_t<IServiceLocator> locator_;
    objptr_t<IAllocator> allocator_;
    objptr_t<ITracer> tracer_;
};

// Where an object's memory comes from.
enum class Memory { HostAllocator, ModuleNew };

// AddRef, Release and QueryInterface for every interface of the pack Interfaces, each found by its kIid;
// identifier 0 answers with the first interface of the pack.
template <class Derived, Memory kMemory, class... Interfaces> class CountedObject : public Interfaces... {
    using FirstInterface = std::tuple_element_t<0, std::tuple<Interfaces...>>;

public:
    static constexpr Memory kMemoryKind = kMemory;
    // Names this base where a class's own Create hides its Create.
    using Counted = CountedObject;

    std::int32_t ORU_CALL AddRef() final { return InterlockedIncrement(&references_); }

    std::int32_t ORU_CALL Release() final {
        const LONG remaining = InterlockedDecrement(&references_);
        if (remaining == 0) Destroy(static_cast<Derived*>(this));
        return remaining;
    }

    ResultCode ORU_CALL QueryInterface(iid_t iid, void** object) final {
        if (!object) return rc::kInvalidArgument;
        void* found = iid == 0 ? static_cast<FirstInterface*>(this) : nullptr;
        if (!found) ((iid == Interfaces::kIid && (found = static_cast<Interfaces*>(this))) || ...);
        *object = found;
        if (!found) return rc::kNoInterface;
        AddRef();
        return rc::kOk;
    }

    // Allocates and constructs an object with the host allocator or the module's new, counts it, and turns
    // any failure into a result code with the construction dispatcher. out is null on failure.
    template <class... Args>
    static ResultCode Create(IServiceLocator* locator, objptr_t<Derived>& out, Args&&... args) {
        out.Reset();
        if (!locator) return rc::kInvalidArgument;
        objptr_t<IAllocator> allocator;
        if constexpr (kMemory == Memory::HostAllocator) {
            const ResultCode found = locator->GetInterface(IAllocator::kIid, 0, allocator.PutVoid());
            if (Failed(found)) return found;
            if (!allocator) return rc::kUnexpected;
        }
        void* memory = nullptr;
        bool counted = false;
        try {
            memory = kMemory == Memory::HostAllocator ? allocator->Alloc(sizeof(Derived))
                                                      : ::operator new(sizeof(Derived), std::nothrow);
            if (!memory) throw BadAlloc();
            InterlockedIncrement(&ModuleObjectCount());
            counted = true;
            auto* object = new (memory) Derived(std::forward<Args>(args)...);
            object->references_ = 1;
            out = objptr_t<Derived>::Attach(object);
            return rc::kOk;
        } catch (...) {
            if (counted) InterlockedDecrement(&ModuleObjectCount());
            if (memory) Deallocate(allocator.get(), memory);
            objptr_t<ITracer> tracer;
            if (Succeeded(locator->GetInterface(ITracer::kIid, 0, tracer.PutVoid())) && tracer) {
                return CurrentExceptionToResult(tracer.get(), "Exception during object construction: ");
            }
            return CurrentExceptionToResult();
        }
    }

protected:
    CountedObject() = default;
    ~CountedObject() = default;

private:
    static void Deallocate(IAllocator* allocator, void* memory) noexcept {
        if constexpr (kMemory == Memory::HostAllocator) {
            allocator->Free(memory);
        } else {
            ::operator delete(memory);
        }
    }

    static void Destroy(Derived* object) noexcept {
        objptr_t<IAllocator> allocator;
        if constexpr (kMemory == Memory::HostAllocator) allocator = objptr_t<IAllocator>(object->Allocator());
        object->~Derived();
        InterlockedDecrement(&ModuleObjectCount());
        Deallocate(allocator.get(), object);
    }

    LONG volatile references_ = 0;
};

} // namespace oru
