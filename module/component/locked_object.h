// A value with its own lock, reachable only through a scoped guard that can give the lock back early.
#pragma once

#include "errors/logic_error.h"
#include "runtime/critical_section.h"

namespace cf::helpers {

template <class T> class LockedObject;

namespace detail {

// Names used in the "Released object access attempt" error, per instance.
template <class T> struct AccessNames;

template <class T, class Lock> class AccessImpl {
public:
    explicit AccessImpl(LockedObject<T>& object) noexcept : lock_(&object.lock_), value_(&object.value_) {
        lock_->Enter();
    }
    AccessImpl(const AccessImpl&) = delete;
    AccessImpl& operator=(const AccessImpl&) = delete;
    ~AccessImpl() { Release(); }

    T* operator->() const {
        if (!value_) ThrowReleased(AccessNames<T>::kArrow);
        return value_;
    }
    T& operator*() const {
        if (!value_) ThrowReleased(AccessNames<T>::kStar);
        return *value_;
    }

    // Gives the lock back; any later access raises.
    void Release() noexcept {
        value_ = nullptr;
        if (lock_) {
            lock_->Leave();
            lock_ = nullptr;
        }
    }

private:
    [[noreturn]] static void ThrowReleased(const char* function) {
        ThrowLogicError("Released object access attempt", oru::site::kLockedObjectReleased.In(function), std::nullopt);
    }

    Lock* lock_;
    T* value_;
};

} // namespace detail

template <class T> class LockedObject {
public:
    using Access = detail::AccessImpl<T, oru::CriticalSection>;

    LockedObject() = default;
    LockedObject(const LockedObject&) = delete;
    LockedObject& operator=(const LockedObject&) = delete;

private:
    friend Access;
    oru::CriticalSection lock_;
    T value_{};
};

} // namespace cf::helpers
