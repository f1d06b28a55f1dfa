// Scratch memory of one page composition: a buffer on the caller's stack, then blocks of the process heap
// when it is full. Everything is released at once when the arena goes. It is also an IAllocator, so that
// framework strings (a localizer's output, a key) keep their buffers in it instead of on the heap.
#pragma once

#include <oru/interfaces.h>

#include <cstddef>
#include <cstdint>

namespace cf::helpers {

class ScratchArena final : public IAllocator {
public:
    static constexpr std::size_t kInlineBytes = 4096;

    ScratchArena() noexcept = default;
    ScratchArena(const ScratchArena&) = delete;
    ScratchArena& operator=(const ScratchArena&) = delete;
    ~ScratchArena();

    // bytes of memory aligned to align (a power of two); raises oru::BadAlloc when the process heap refuses.
    void* Allocate(std::size_t bytes, std::size_t align = alignof(void*));
    char* AllocateText(std::size_t bytes) { return static_cast<char*>(Allocate(bytes, 1)); }
    template <class T> T* AllocateArray(std::size_t count) {
        return static_cast<T*>(Allocate(count * sizeof(T), alignof(T)));
    }

    // Gives back the end of the latest block, which keeps its first bytes bytes; any other block stays as it is.
    void Shrink(void* block, std::size_t bytes) noexcept;

    // Blocks taken from the process heap so far.
    std::size_t HeapBlocks() const noexcept { return heapBlocks_; }

    // IAllocator. The arena lives on its owner's stack: counting does nothing, and the strings that use it
    // must be gone before it is. Free gives memory back only when it is the latest block.
    std::int32_t ORU_CALL AddRef() override { return 1; }
    std::int32_t ORU_CALL Release() override { return 1; }
    oru::ResultCode ORU_CALL QueryInterface(oru::iid_t iid, void** object) override;
    void* ORU_CALL Alloc(std::uint32_t size) override;
    void* ORU_CALL Realloc(void* memory, std::uint32_t size) override;
    void ORU_CALL Free(void* memory) override;

private:
    struct Chunk {
        Chunk* next;
        std::size_t size;
    };

    void* AllocateSlow(std::size_t bytes, std::size_t align);

    alignas(std::max_align_t) unsigned char inline_[kInlineBytes];
    unsigned char* cursor_ = inline_;
    unsigned char* limit_ = inline_ + kInlineBytes;
    unsigned char* last_ = nullptr;
    Chunk* chunks_ = nullptr;
    std::size_t heapBlocks_ = 0;
};

} // namespace cf::helpers
