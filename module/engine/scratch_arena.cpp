/*
 * Hands out memory by moving a cursor through the current block, first the inline buffer and then
 * ever larger heap chunks. The latest block is remembered, so that it alone can be shortened or
 * given back; the rest stays taken until the destructor walks the chunk list. The IAllocator
 * methods are a thin layer over the same cursor.
 */
#include "engine/scratch_arena.h"

#include "runtime/platform.h"

#include <oru/std_errors.h>

#include <algorithm>

namespace cf::helpers {
namespace {

std::size_t Padding(const unsigned char* p, std::size_t align) noexcept {
    const auto value = reinterpret_cast<std::uintptr_t>(p);
    // The outer modulo turns a full align into 0: address 13 with align 8 needs 3 bytes, address
    // 16 none.
    return (align - value % align) % align;
}

} // namespace

ScratchArena::~ScratchArena() {
    for (Chunk* chunk = chunks_; chunk;) {
        Chunk* next = chunk->next;
        HeapFree(GetProcessHeap(), 0, chunk);
        chunk = next;
    }
}

void* ScratchArena::Allocate(std::size_t bytes, std::size_t align) {
    const std::size_t room = static_cast<std::size_t>(limit_ - cursor_);
    const std::size_t padding = Padding(cursor_, align);
    // Padding is compared first so that room - padding cannot wrap, and bytes is never added to
    // anything before it is known to fit.
    if (padding <= room && bytes <= room - padding) {
        unsigned char* start = cursor_ + padding;
        cursor_ = start + bytes;
        last_ = start;
        return start;
    }
    return AllocateSlow(bytes, align);
}

void* ScratchArena::AllocateSlow(std::size_t bytes, std::size_t align) {
    // Each block at least doubles the room, so that a long composition takes few of them.
    const std::size_t previous = chunks_ ? chunks_->size : kInlineBytes;
    const std::size_t header = sizeof(Chunk) + alignof(std::max_align_t);
    if (bytes > SIZE_MAX - header - align) throw oru::BadAlloc();
    // header and align are counted in, so the block fits whatever padding its start needs. The
    // first chunk for 100 bytes takes 8192, twice the inline size.
    const std::size_t size = std::max(bytes + header + align, previous <= SIZE_MAX / 2 ? previous * 2 : previous);
    void* memory = HeapAlloc(GetProcessHeap(), 0, size);
    if (!memory) throw oru::BadAlloc();
    // The arena's state changes only from here on, so a refused request leaves the current block
    // usable. The unused end of the old block is abandoned.
    ++heapBlocks_;
    auto* chunk = static_cast<Chunk*>(memory);
    chunk->next = chunks_;
    chunk->size = size;
    chunks_ = chunk;
    cursor_ = static_cast<unsigned char*>(memory) + sizeof(Chunk);
    limit_ = static_cast<unsigned char*>(memory) + size;
    unsigned char* start = cursor_ + Padding(cursor_, align);
    cursor_ = start + bytes;
    last_ = start;
    return start;
}

void ScratchArena::Shrink(void* block, std::size_t bytes) noexcept {
    // The block can only get smaller: a size beyond its present end is ignored.
    if (block && block == last_ && bytes <= static_cast<std::size_t>(cursor_ - last_)) cursor_ = last_ + bytes;
}

oru::ResultCode ScratchArena::QueryInterface(oru::iid_t iid, void** object) {
    if (!object) return oru::rc::kInvalidArgument;
    if (iid == IAllocator::kIid || iid == IObject::kIid) {
        *object = static_cast<IAllocator*>(this);
        return oru::rc::kOk;
    }
    *object = nullptr;
    return oru::rc::kNoInterface;
}

void* ScratchArena::Alloc(std::uint32_t size) {
    try {
        return Allocate(size, alignof(void*));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* ScratchArena::Realloc(void* /*memory*/, std::uint32_t /*size*/) {
    return nullptr;
}

void ScratchArena::Free(void* memory) {
    if (memory && memory == last_) {
        cursor_ = last_;
        // One step back is all that is remembered, so the block before this one cannot be freed
        // afterwards.
        last_ = nullptr;
    }
}

} // namespace cf::helpers
