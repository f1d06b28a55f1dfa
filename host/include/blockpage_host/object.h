// Base of every host object: an atomic reference count, QueryInterface for 0 and the object's own identifier.
#pragma once

#include <oru/interfaces.h>
#include <oru/objptr.h>

#include <atomic>
#include <cstdint>
#include <utility>

namespace blockpage::host {

// Host objects alive in this process; tests use it to see that a module released everything it took.
std::int64_t LiveObjectCount() noexcept;

namespace detail {
void CountObject(int delta) noexcept;
} // namespace detail

// Interface is the one interface the object implements; it answers QueryInterface for identifier 0 and for
// Interface::kIid (which is 0 as well for interfaces without an identifier of their own).
template <class Interface> class Object : public Interface {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    std::int32_t ORU_CALL AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

    std::int32_t ORU_CALL Release() override {
        const std::int32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    oru::ResultCode ORU_CALL QueryInterface(oru::iid_t iid, void** object) override {
        if (!object) return oru::rc::kInvalidArgument;
        if (iid == 0 || iid == Interface::kIid) {
            AddRef();
            *object = static_cast<Interface*>(this);
            return oru::rc::kOk;
        }
        *object = nullptr;
        return oru::rc::kNoInterface;
    }

protected:
    Object() noexcept { detail::CountObject(1); }
    virtual ~Object() { detail::CountObject(-1); }

private:
    std::atomic<std::int32_t> refs_{0};
};

// Creates a host object and hands out the first counted reference.
template <class T, class... Args> oru::objptr_t<T> MakeObject(Args&&... args) {
    return oru::objptr_t<T>(new T(std::forward<Args>(args)...));
}

} // namespace blockpage::host
