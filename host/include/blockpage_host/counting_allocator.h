// The host allocator: malloc underneath, every block tracked, so that leaks and foreign frees show. Built
// without instrumentation it is malloc, realloc and free alone: no tracking, no counters, no fault point, so
// that threads allocating at once share nothing here.
#pragma once

#include <blockpage_host/fault_point.h>
#include <blockpage_host/object.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace blockpage::host {

class CountingAllocator final : public Object<IAllocator> {
public:
    explicit CountingAllocator(bool instrumented = true) noexcept : instrumented_(instrumented) {}

    // A block of size bytes (a 0-byte request still gets its own block); null when the fault point
    // says so or malloc fails.
    void* ORU_CALL Alloc(std::uint32_t size) override;
    // Realloc(null, n) allocates; Realloc(p, n) resizes a block of this allocator and returns null,
    // leaving p valid, on failure. A block this allocator never gave out is counted as a bad free and
    // gets null. Passes the same fault point as Alloc.
    void* ORU_CALL Realloc(void* memory, std::uint32_t size) override;
    // Free(null) does nothing; a block this allocator never gave out (or gave back already) is counted
    // as a bad free and left alone.
    void ORU_CALL Free(void* memory) override;

    // Fail every Alloc, the Nth from now, or every one after N: see FaultPoint.
    FaultPoint& AllocFault() noexcept { return allocFault_; }

    std::int64_t LiveBlocks() const noexcept { return liveBlocks_.load(std::memory_order_acquire); }
    std::int64_t LiveBytes() const noexcept { return liveBytes_.load(std::memory_order_acquire); }
    // Alloc calls (failed ones included), Realloc calls and Free calls with a non-null block.
    std::uint64_t AllocCalls() const noexcept { return allocCalls_.load(std::memory_order_acquire); }
    std::uint64_t ReallocCalls() const noexcept { return reallocCalls_.load(std::memory_order_acquire); }
    std::uint64_t FreeCalls() const noexcept { return freeCalls_.load(std::memory_order_acquire); }
    std::uint64_t FailedAllocs() const noexcept { return failedAllocs_.load(std::memory_order_acquire); }
    std::uint64_t BadFrees() const noexcept { return badFrees_.load(std::memory_order_acquire); }
    // Whether block is a live block of this allocator, and its size (0 when it is not).
    bool Owns(const void* block) const;
    std::size_t BlockSize(const void* block) const;

    // Call counters back to 0; live blocks and bytes stay what they are.
    void ResetCounters() noexcept;
    // False: every counter stays 0, Owns is false and the fault point is never passed.
    bool Instrumented() const noexcept { return instrumented_; }

private:
    // Blocks are tracked in shards, each under its own lock, so that threads allocating at once rarely
    // wait for each other.
    struct Shard {
        mutable std::mutex mutex;
        std::unordered_map<const void*, std::size_t> blocks;
    };
    static constexpr std::size_t kShards = 16;

    ~CountingAllocator() override;
    Shard& ShardOf(const void* block) const noexcept;
    bool Track(void* block, std::size_t size) noexcept;
    // Removes block; false when it is not a live block of this allocator.
    bool Untrack(void* block, std::size_t& size) noexcept;

    const bool instrumented_;
    mutable std::array<Shard, kShards> shards_;
    std::atomic<std::int64_t> liveBlocks_{0};
    std::atomic<std::int64_t> liveBytes_{0};
    std::atomic<std::uint64_t> allocCalls_{0};
    std::atomic<std::uint64_t> reallocCalls_{0};
    std::atomic<std::uint64_t> freeCalls_{0};
    std::atomic<std::uint64_t> failedAllocs_{0};
    std::atomic<std::uint64_t> badFrees_{0};
    FaultPoint allocFault_{oru::rc::kOutOfMemory};
};

} // namespace blockpage::host
