/*
 * Wraps the C library's heap and, when instrumented, records every block it hands out with its
 * requested size. The records are spread over shards by block address, each with its own mutex,
 * while the totals are atomics outside those locks. Alloc enters a block through Track, Free
 * removes it through Untrack, and Realloc does both around the move. Without instrumentation the
 * calls go straight to the C library and nothing is recorded.
 */
#include <blockpage_host/counting_allocator.h>

#include <cstdint>
#include <cstdlib>

namespace blockpage::host {

CountingAllocator::~CountingAllocator() {
    // Blocks still live when the last reference goes are a leak of whoever holds them; free them so the
    // process does not lose the memory, the counters already told the story.
    for (Shard& shard : shards_) {
        // Without instrumentation the tables are empty, so blocks still held are not freed here.
        for (const auto& [block, size] : shard.blocks)
            std::free(const_cast<void*>(block));
    }
}

CountingAllocator::Shard& CountingAllocator::ShardOf(const void* block) const noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    // Heap blocks are commonly aligned to 16 bytes, so the low four bits say nothing: 0x1000 and
    // 0x1010 become 0x100 and 0x101 before the remainder is taken.
    return shards_[(address >> 4) % kShards];
}

bool CountingAllocator::Track(void* block, std::size_t size) noexcept {
    Shard& shard = ShardOf(block);
    try {
        std::lock_guard lock(shard.mutex);
        shard.blocks.emplace(block, size);
    } catch (...) {
        return false;
    }
    // The totals change only after the table accepted the block, so a failed insertion leaves them
    // untouched.
    liveBlocks_.fetch_add(1, std::memory_order_acq_rel);
    liveBytes_.fetch_add(static_cast<std::int64_t>(size), std::memory_order_acq_rel);
    return true;
}

bool CountingAllocator::Untrack(void* block, std::size_t& size) noexcept {
    Shard& shard = ShardOf(block);
    {
        std::lock_guard lock(shard.mutex);
        const auto it = shard.blocks.find(block);
        if (it == shard.blocks.end()) return false;
        size = it->second;
        shard.blocks.erase(it);
    }
    liveBlocks_.fetch_sub(1, std::memory_order_acq_rel);
    liveBytes_.fetch_sub(static_cast<std::int64_t>(size), std::memory_order_acq_rel);
    return true;
}

void* ORU_CALL CountingAllocator::Alloc(std::uint32_t size) {
    // A request for 0 bytes takes 1, because malloc(0) may return null, which would look like a
    // failure.
    if (!instrumented_) return std::malloc(size ? size : 1);
    allocCalls_.fetch_add(1, std::memory_order_acq_rel);
    void* block = allocFault_.Pass() ? nullptr : std::malloc(size ? size : 1);
    // The size recorded is the one asked for, so a block requested with 0 bytes counts as 0 in
    // liveBytes_.
    if (block && !Track(block, size)) {
        std::free(block);
        block = nullptr;
    }
    if (!block) failedAllocs_.fetch_add(1, std::memory_order_acq_rel);
    return block;
}

void* ORU_CALL CountingAllocator::Realloc(void* memory, std::uint32_t size) {
    // Growing from null counts as an allocation, not as a reallocation.
    if (!memory) return Alloc(size);
    if (!instrumented_) return std::realloc(memory, size ? size : 1);
    reallocCalls_.fetch_add(1, std::memory_order_acq_rel);
    std::size_t oldSize = 0;
    // The record goes before the block does: once realloc releases the old address, another thread
    // may receive it and must find no stale entry there.
    if (!Untrack(memory, oldSize)) {
        badFrees_.fetch_add(1, std::memory_order_acq_rel);
        return nullptr;
    }
    void* block = allocFault_.Pass() ? nullptr : std::realloc(memory, size ? size : 1);
    if (!block) {
        failedAllocs_.fetch_add(1, std::memory_order_acq_rel);
        Track(memory, oldSize); // the old block is still valid and still ours
        return nullptr;
    }
    if (!Track(block, size)) {
        // Cannot happen short of running out of memory for the table itself; the caller gets a failure
        // and the block goes back to the C library.
        std::free(block);
        failedAllocs_.fetch_add(1, std::memory_order_acq_rel);
        return nullptr;
    }
    return block;
}

void ORU_CALL CountingAllocator::Free(void* memory) {
    if (!memory) return;
    if (!instrumented_) {
        std::free(memory);
        return;
    }
    freeCalls_.fetch_add(1, std::memory_order_acq_rel);
    std::size_t size = 0;
    // A pointer not in the table is counted and never reaches the C library. As in Realloc, the
    // entry is removed before the memory is released.
    if (!Untrack(memory, size)) {
        badFrees_.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    std::free(memory);
}

bool CountingAllocator::Owns(const void* block) const {
    Shard& shard = ShardOf(block);
    std::lock_guard lock(shard.mutex);
    return shard.blocks.count(block) != 0;
}

std::size_t CountingAllocator::BlockSize(const void* block) const {
    Shard& shard = ShardOf(block);
    std::lock_guard lock(shard.mutex);
    const auto it = shard.blocks.find(block);
    // 0 stands for an unknown block as well as for one requested with 0 bytes; Owns tells them
    // apart.
    return it == shard.blocks.end() ? 0 : it->second;
}

// The live totals are not reset, since they must keep matching the blocks still in the tables.
void CountingAllocator::ResetCounters() noexcept {
    allocCalls_.store(0, std::memory_order_release);
    reallocCalls_.store(0, std::memory_order_release);
    freeCalls_.store(0, std::memory_order_release);
    failedAllocs_.store(0, std::memory_order_release);
    badFrees_.store(0, std::memory_order_release);
}

} // namespace blockpage::host
