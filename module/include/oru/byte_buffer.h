// oru::ByteBuffer: the framework's growable byte array, as hosts pass it (begin, end, end of storage,
// allocator; no allocator means the process heap).
#pragma once

#include <oru/basic_string.h>
#include <oru/interfaces.h>
#include <oru/objptr.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace oru {

class ByteBuffer {
public:
    ByteBuffer() noexcept = default;
    explicit ByteBuffer(IAllocator* allocator) noexcept : allocator_(allocator) {}
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer() {
        if (begin_) detail::StringFree(allocator_.get(), begin_);
    }

    // Empties the buffer; its storage stays.
    void Clear() noexcept { end_ = begin_; }

    // Appends n bytes; grows to the larger of twice the length and length + n. Throws BadAlloc.
    void Append(const void* bytes, std::size_t n) {
        if (n == 0) return;
        if (static_cast<std::size_t>(storageEnd_ - end_) < n) {
            const std::size_t length = size();
            const std::size_t capacity = (std::max)(length * 2, length + n);
            auto* fresh = static_cast<std::uint8_t*>(detail::StringAlloc(allocator_.get(), capacity));
            if (length) std::memcpy(fresh, begin_, length);
            if (begin_) detail::StringFree(allocator_.get(), begin_);
            begin_ = fresh;
            end_ = fresh + length;
            storageEnd_ = fresh + capacity;
        }
        std::memcpy(end_, bytes, n);
        end_ += n;
    }

    const std::uint8_t* data() const noexcept { return begin_; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - begin_); }
    std::size_t capacity() const noexcept { return static_cast<std::size_t>(storageEnd_ - begin_); }
    IAllocator* allocator() const noexcept { return allocator_.get(); }

private:
    std::uint8_t* begin_ = nullptr;
    std::uint8_t* end_ = nullptr;
    std::uint8_t* storageEnd_ = nullptr;
    objptr_t<IAllocator> allocator_;

    friend struct ByteBufferLayout;
};

struct ByteBufferLayout {
    static_assert(std::is_standard_layout_v<ByteBuffer>);
    static_assert(offsetof(ByteBuffer, begin_) == 0);
    static_assert(offsetof(ByteBuffer, end_) == sizeof(void*));
    static_assert(offsetof(ByteBuffer, storageEnd_) == 2 * sizeof(void*));
    static_assert(offsetof(ByteBuffer, allocator_) == 3 * sizeof(void*));
    static_assert(sizeof(ByteBuffer) == 4 * sizeof(void*));
};

} // namespace oru
