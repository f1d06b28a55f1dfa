#include "allocation_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> gCounting{false};
std::atomic<std::uint64_t> gHeapAllocs{0};
std::atomic<std::uint64_t> gNewCalls{0};

void* Allocate(std::size_t bytes) {
    if (gCounting.load(std::memory_order_relaxed)) gNewCalls.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
    throw std::bad_alloc();
}

bench::AllocationCounts Now() noexcept {
    return {gHeapAllocs.load(std::memory_order_relaxed), gNewCalls.load(std::memory_order_relaxed)};
}

} // namespace

// The Windows layer for Linux asks these before and after each process-heap block, in this program and in the
// module (whose weak references bind to these definitions, since the program exports its symbols).
extern "C" __attribute__((visibility("default"))) int oruTestHeapAllocHook(std::size_t /*bytes*/) {
    if (gCounting.load(std::memory_order_relaxed)) gHeapAllocs.fetch_add(1, std::memory_order_relaxed);
    return 1;
}
extern "C" __attribute__((visibility("default"))) void oruTestHeapTrackHook(void* /*block*/, int /*delta*/) {}

void* operator new(std::size_t bytes) {
    return Allocate(bytes);
}
void* operator new[](std::size_t bytes) {
    return Allocate(bytes);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace bench {

CountingScope::CountingScope() noexcept : start_(Now()) {
    gCounting.store(true);
}
CountingScope::~CountingScope() {
    gCounting.store(false);
}

AllocationCounts CountingScope::Counts() const noexcept {
    const AllocationCounts now = Now();
    return {now.heap - start_.heap, now.cxx - start_.cxx};
}

} // namespace bench
