// oru::basic_string_t: the framework string shared with the host, 8-bit and 16-bit.
// Layout (data, size, capacity, allocator, 16-byte inline buffer) is fixed; host and module both rely on it.
#pragma once

#include <oru/interfaces.h>
#include <oru/objptr.h>
#include <oru/std_errors.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

// The process heap, shared by host and module: HeapAlloc and HeapFree on Windows; on Linux the C library's
// malloc and free, the pair behind the module's own process-heap calls. The project's own Linux builds define
// ORU_PLATFORM_PROCESS_HEAP and reach the same pair through their Linux layer, whose hooks let tests watch and
// fail blocks; a host needs nothing of that.
#if defined(_WIN32)
#include <oru/windows_api.h>
#elif defined(ORU_PLATFORM_PROCESS_HEAP)
#include <oru_platform/win32.h>
#else
#include <cstdlib>
#endif

namespace oru {

namespace detail {
inline void* ProcessHeapAlloc(std::size_t bytes) noexcept {
#if defined(_WIN32) || defined(ORU_PLATFORM_PROCESS_HEAP)
    return HeapAlloc(GetProcessHeap(), 0, bytes);
#else
    return std::malloc(bytes == 0 ? 1 : bytes);
#endif
}
inline void ProcessHeapFree(void* memory) noexcept {
#if defined(_WIN32) || defined(ORU_PLATFORM_PROCESS_HEAP)
    HeapFree(GetProcessHeap(), 0, memory);
#else
    std::free(memory);
#endif
}

// Memory of a string buffer: the allocator's, or the process heap's when there is none.
inline void* StringAlloc(IAllocator* allocator, std::size_t bytes) {
    void* memory = nullptr;
    if (bytes <= 0xFFFFFFFFu) {
        memory = allocator ? allocator->Alloc(static_cast<std::uint32_t>(bytes)) : ProcessHeapAlloc(bytes);
    }
    if (!memory) throw BadAlloc();
    return memory;
}
inline void StringFree(IAllocator* allocator, void* memory) noexcept {
    if (allocator) {
        allocator->Free(memory);
    } else {
        ProcessHeapFree(memory);
    }
}
} // namespace detail

template <class CharT> class basic_string_t {
    static_assert(sizeof(CharT) == 1 || sizeof(CharT) == 2, "8-bit or 16-bit units");

public:
    using value_type = CharT;
    using size_type = std::uint32_t;
    using difference_type = std::ptrdiff_t;
    using reference = CharT&;
    using const_reference = const CharT&;
    using pointer = CharT*;
    using const_pointer = const CharT*;
    using iterator = CharT*;
    using const_iterator = const CharT*;

    static constexpr size_type kInlineUnits = 16 / sizeof(CharT) - 1;
    // An operation that needs n more units fails when n >= kLimit - size.
    static constexpr size_type kLimit = sizeof(CharT) == 1 ? 0xFFFFFFFEu : 0x7FFFFFFFu;

    basic_string_t() noexcept { inline_[0] = 0; }
    explicit basic_string_t(IAllocator* allocator) noexcept : allocator_(allocator) { inline_[0] = 0; }
    basic_string_t(const CharT* text, IAllocator* allocator = nullptr) : basic_string_t(allocator) {
        if (text) append(text, Length(text));
    }
    basic_string_t(const CharT* first, const CharT* last, IAllocator* allocator = nullptr) : basic_string_t(allocator) {
        if (first != last) append(first, static_cast<std::size_t>(last - first));
    }
    basic_string_t(const CharT* text, std::size_t count, IAllocator* allocator) : basic_string_t(allocator) {
        append(text, count);
    }
    basic_string_t(const basic_string_t& other) : basic_string_t(other.allocator_.get()) {
        append(other.data_, other.size_);
    }
    basic_string_t(basic_string_t&& other) noexcept : basic_string_t(other.allocator_.get()) {
        if (other.OnHeap()) {
            data_ = std::exchange(other.data_, other.inline_);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, kInlineUnits);
        } else {
            std::memcpy(inline_, other.inline_, (other.size_ + 1) * sizeof(CharT));
            size_ = std::exchange(other.size_, 0);
        }
        other.data_[0] = 0;
    }
    ~basic_string_t() {
        if (OnHeap()) detail::StringFree(allocator_.get(), data_);
    }

    basic_string_t& operator=(const basic_string_t& other) {
        if (this == &other) return *this;
        if (allocator_.get() == other.allocator_.get()) {
            assign(other.data_, other.size_);
        } else {
            basic_string_t copy(other);
            swap(copy);
        }
        return *this;
    }
    // The buffer travels with its allocator.
    basic_string_t& operator=(basic_string_t&& other) noexcept {
        if (this != &other) {
            basic_string_t taken(std::move(other));
            swap(taken);
        }
        return *this;
    }
    basic_string_t& operator=(const CharT* text) { return assign(text, text ? Length(text) : 0); }

    // Becomes a copy of the units; keeps its allocator, and its buffer when large enough.
    basic_string_t& assign(const CharT* text, std::size_t count) {
        CheckCount(count);
        const auto n = static_cast<size_type>(count);
        if (n <= capacity_) {
            if (n) std::memmove(data_, text, n * sizeof(CharT));
        } else {
            const Buffer fresh = Grow(n - size_, kReserveExtra);
            std::memcpy(fresh.units, text, n * sizeof(CharT));
            Replace(fresh);
        }
        size_ = n;
        data_[size_] = 0;
        return *this;
    }
    basic_string_t& assign(const CharT* first, const CharT* last) {
        return assign(first, static_cast<std::size_t>(last - first));
    }

    // Appends units that may lie inside this string; the old buffer goes only after the copy.
    basic_string_t& append(const CharT* text, std::size_t count) {
        CheckCount(count);
        const auto n = static_cast<size_type>(count);
        if (n == 0) return *this;
        if (capacity_ - size_ >= n) {
            std::memmove(data_ + size_, text, n * sizeof(CharT));
        } else {
            const Buffer fresh = Grow(n, kReserveExtra);
            std::memcpy(fresh.units, data_, size_ * sizeof(CharT));
            std::memcpy(fresh.units + size_, text, n * sizeof(CharT));
            Replace(fresh);
        }
        size_ += n;
        data_[size_] = 0;
        return *this;
    }
    basic_string_t& append(const basic_string_t& other) { return append(other.data_, other.size_); }
    basic_string_t& append(const CharT* text) { return append(text, Length(text)); }
    basic_string_t& push_back(CharT unit) { return append(&unit, 1); }
    basic_string_t& operator+=(const basic_string_t& other) { return append(other); }
    basic_string_t& operator+=(const CharT* text) { return append(text); }
    basic_string_t& operator+=(CharT unit) { return push_back(unit); }

    // Ensures that n more units fit; units and size stay.
    void reserve_extra(std::size_t count) {
        CheckCount(count);
        const auto n = static_cast<size_type>(count);
        if (capacity_ - size_ >= n) return;
        const Buffer fresh = Grow(n, kReserveExtra);
        std::memcpy(fresh.units, data_, size_ * sizeof(CharT));
        fresh.units[size_] = 0;
        Replace(fresh);
    }

    // Makes the run [position, position + count) n units longer: the units behind it move n places right.
    // The caller then writes count + n units at position.
    void resize_extra_at(size_type position, size_type count, size_type n) {
        if (position > size_ || count > size_ - position) throw std::out_of_range(kResizeExtraAt);
        if (n == 0) return;
        const size_type tail = position + count;
        if (capacity_ - size_ >= n) {
            std::memmove(data_ + tail + n, data_ + tail, (size_ - tail) * sizeof(CharT));
        } else {
            const Buffer fresh = Grow(n, kResizeExtraAt);
            std::memcpy(fresh.units, data_, tail * sizeof(CharT));
            std::memcpy(fresh.units + tail + n, data_ + tail, (size_ - tail) * sizeof(CharT));
            Replace(fresh);
        }
        size_ += n;
        data_[size_] = 0;
    }
    // Grows the string by n units at its end (used when assigning; the caller overwrites every unit).
    void resize_extra_at(size_type position, size_type n) { resize_extra_at(position, size_ - position, n); }

    void erase_impl(size_type position, size_type count) {
        if (position > size_) throw std::out_of_range("oru::basic_string_t::erase_impl");
        if (count == 0) return;
        if (count >= size_ - position) {
            size_ = position;
        } else {
            std::memmove(data_ + position, data_ + position + count, (size_ - position - count) * sizeof(CharT));
            size_ -= count;
        }
        data_[size_] = 0;
    }

    void resize(std::size_t count) {
        CheckCount(count);
        const auto n = static_cast<size_type>(count);
        if (n > size_) {
            reserve_extra(n - size_);
            std::fill(data_ + size_, data_ + n, CharT(0));
        }
        size_ = n;
        data_[size_] = 0;
    }
    void clear() noexcept {
        size_ = 0;
        data_[0] = 0;
    }

    // Exchanges units, sizes, capacities and allocators; inline buffers stay with their strings.
    void swap(basic_string_t& other) noexcept {
        if (this == &other) return;
        const bool mineOnHeap = OnHeap();
        const bool theirsOnHeap = other.OnHeap();
        CharT* myData = mineOnHeap ? data_ : nullptr;
        CharT* theirData = theirsOnHeap ? other.data_ : nullptr;
        if (!mineOnHeap) {
            CharT scratch[kInlineUnits + 1];
            std::memcpy(scratch, inline_, sizeof(inline_));
            if (!theirsOnHeap) std::memcpy(inline_, other.inline_, sizeof(inline_));
            std::memcpy(other.inline_, scratch, sizeof(inline_));
        } else if (!theirsOnHeap) {
            std::memcpy(inline_, other.inline_, sizeof(inline_));
        }
        data_ = theirsOnHeap ? theirData : inline_;
        other.data_ = mineOnHeap ? myData : other.inline_;
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        allocator_.Swap(other.allocator_);
    }

    // Range editing on which in-place Boost string algorithms work.
    template <class InputIt> void insert(iterator at, InputIt first, InputIt last) {
        const auto position = static_cast<size_type>(at - data_);
        const auto count = static_cast<std::size_t>(std::distance(first, last));
        CheckCount(count);
        resize_extra_at(position, 0, static_cast<size_type>(count));
        std::copy(first, last, data_ + position);
    }
    iterator erase(iterator first, iterator last) {
        const auto position = static_cast<size_type>(first - data_);
        erase_impl(position, static_cast<size_type>(last - first));
        return data_ + position;
    }
    template <class InputIt> void replace(iterator first, iterator last, InputIt from, InputIt to) {
        const auto position = static_cast<size_type>(first - data_);
        const auto removed = static_cast<size_type>(last - first);
        const auto count = static_cast<std::size_t>(std::distance(from, to));
        CheckCount(count);
        if (count >= removed) {
            resize_extra_at(position, removed, static_cast<size_type>(count - removed));
        } else {
            erase_impl(position + static_cast<size_type>(count), removed - static_cast<size_type>(count));
        }
        std::copy(from, to, data_ + position);
    }

    iterator begin() noexcept { return data_; }
    iterator end() noexcept { return data_ + size_; }
    const_iterator begin() const noexcept { return data_; }
    const_iterator end() const noexcept { return data_ + size_; }

    const CharT* c_str() const noexcept { return data_; }
    const CharT* data() const noexcept { return data_; }
    CharT* data() noexcept { return data_; }
    size_type size() const noexcept { return size_; }
    size_type length() const noexcept { return size_; }
    size_type capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    IAllocator* allocator() const noexcept { return allocator_.get(); }
    CharT& operator[](size_type i) noexcept { return data_[i]; }
    const CharT& operator[](size_type i) const noexcept { return data_[i]; }

    friend bool operator==(const basic_string_t& a, const basic_string_t& b) noexcept {
        return a.size_ == b.size_ && std::memcmp(a.data_, b.data_, a.size_ * sizeof(CharT)) == 0;
    }
    friend bool operator==(const basic_string_t& a, const CharT* b) noexcept {
        const std::size_t n = b ? Length(b) : 0;
        return a.size_ == n && std::memcmp(a.data_, b, n * sizeof(CharT)) == 0;
    }
    friend basic_string_t operator+(const basic_string_t& left, const CharT* text) {
        basic_string_t result(left.allocator_.get());
        const std::size_t n = text ? Length(text) : 0;
        result.reserve_extra(left.size_ + n);
        result.append(left.data_, left.size_);
        result.append(text, n);
        return result;
    }

    // The failure of an operation that would take the string past kLimit units; the text names the operation
    // the way the framework's traces show it.
    static constexpr const char* kReserveExtra = "oru::basic_string_t::reserve_extra()";
    static constexpr const char* kResizeExtraAt = "oru::basic_string_t::resize_extra_at";
    [[noreturn]] static void ThrowTooLong(const char* operation = kReserveExtra) { throw std::length_error(operation); }

    static std::size_t Length(const CharT* text) noexcept {
        std::size_t n = 0;
        while (text[n])
            ++n;
        return n;
    }

private:
    bool OnHeap() const noexcept { return data_ != inline_; }
    static void CheckCount(std::size_t count) {
        if (count > 0xFFFFFFFFu) ThrowTooLong();
    }
    // The one growth path: a buffer for extra units more than the string holds (length_error named by operation
    // past the limit). The caller copies into it while the old buffer still stands (the units it copies may lie
    // there), then puts it in place with Replace.
    struct Buffer {
        CharT* units;
        size_type capacity;
    };
    Buffer Grow(size_type extra, const char* operation) {
        if (extra >= kLimit - size_) ThrowTooLong(operation);
        const size_type capacity = NewCapacity(size_ + extra);
        return {Allocate(capacity), capacity};
    }
    // The larger of twice the capacity and what is needed, within the width's limit.
    size_type NewCapacity(size_type needed) const noexcept {
        const std::uint64_t doubled = std::uint64_t{capacity_} * 2;
        const std::uint64_t wanted = std::max<std::uint64_t>(doubled, needed);
        return static_cast<size_type>(std::min<std::uint64_t>(wanted, kLimit - 1));
    }
    CharT* Allocate(size_type capacity) {
        return static_cast<CharT*>(detail::StringAlloc(allocator_.get(), (std::size_t{capacity} + 1) * sizeof(CharT)));
    }
    void Replace(const Buffer& fresh) noexcept {
        if (OnHeap()) detail::StringFree(allocator_.get(), data_);
        data_ = fresh.units;
        capacity_ = fresh.capacity;
    }

    CharT* data_ = inline_;
    size_type size_ = 0;
    size_type capacity_ = kInlineUnits;
    objptr_t<IAllocator> allocator_;
    CharT inline_[kInlineUnits + 1];

    template <class> friend struct LayoutCheck;
};

using string8_t = basic_string_t<char>;
using string16_t = basic_string_t<char16_t>;

template <class CharT> struct LayoutCheck {
    using S = basic_string_t<CharT>;
    static_assert(std::is_standard_layout_v<S>, "the string crosses the boundary");
    static_assert(offsetof(S, data_) == 0);
    static_assert(offsetof(S, size_) == sizeof(void*));
    static_assert(offsetof(S, capacity_) == sizeof(void*) + 4);
    static_assert(offsetof(S, allocator_) == sizeof(void*) + 8);
    static_assert(offsetof(S, inline_) == 2 * sizeof(void*) + 8);
    static_assert(sizeof(S) == (sizeof(void*) == 4 ? 32 : 40));
};
template struct LayoutCheck<char>;
template struct LayoutCheck<char16_t>;

} // namespace oru
