// oru::objptr_t: the one counted reference to a host or module object.
#pragma once

#include <oru/interfaces.h>

#include <cstddef>
#include <utility>

namespace oru {

template <class T> class objptr_t {
public:
    objptr_t() noexcept = default;
    objptr_t(std::nullptr_t) noexcept {}
    // Shares the object: takes one more reference.
    explicit objptr_t(T* object) noexcept : object_(object) {
        if (object_) object_->AddRef();
    }
    objptr_t(const objptr_t& other) noexcept : objptr_t(other.object_) {}
    objptr_t(objptr_t&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    template <class U> objptr_t(const objptr_t<U>& other) noexcept : objptr_t(static_cast<T*>(other.get())) {}
    ~objptr_t() { Reset(); }

    objptr_t& operator=(const objptr_t& other) noexcept { // NOLINT(bugprone-unhandled-self-assignment): copy, then swap
        objptr_t(other).Swap(*this);
        return *this;
    }
    objptr_t& operator=(objptr_t&& other) noexcept {
        objptr_t(std::move(other)).Swap(*this);
        return *this;
    }
    objptr_t& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }

    // Takes over a reference the caller already owns.
    static objptr_t Attach(T* object) noexcept {
        objptr_t result;
        result.object_ = object;
        return result;
    }
    // Hands the reference to the caller.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(object_, nullptr); }
    // Drops the current reference and returns the slot for an out argument.
    T** Put() noexcept {
        Reset();
        return &object_;
    }
    void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

    void Reset() noexcept {
        if (T* old = std::exchange(object_, nullptr)) old->Release();
    }
    void Swap(objptr_t& other) noexcept { std::swap(object_, other.object_); }

    T* get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    // Asks the object for another interface; null and the failure code when it has none.
    template <class U> ResultCode QueryTo(objptr_t<U>& target, iid_t iid = U::kIid) const noexcept {
        if (!object_) {
            target.Reset();
            return rc::kInvalidArgument;
        }
        return object_->QueryInterface(iid, target.PutVoid());
    }

private:
    T* object_ = nullptr;
};

template <class T, class U> bool operator==(const objptr_t<T>& a, const objptr_t<U>& b) noexcept {
    return static_cast<const void*>(a.get()) == static_cast<const void*>(b.get());
}

static_assert(sizeof(objptr_t<IObject>) == sizeof(void*), "a counted reference is one pointer");

} // namespace oru
