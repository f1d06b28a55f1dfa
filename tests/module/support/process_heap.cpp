/*
 * Answers how large a live process-heap block is and can make allocations of one size fail. On
 * Windows the heap itself is asked and nothing is made to fail. Elsewhere two hooks keep a map of
 * live blocks: the first may refuse a size or notes it, the second files it under the new block's
 * address.
 */
#include "process_heap.h"

#include <runtime/platform.h>

#include <atomic>
#include <map>
#include <mutex>

#if defined(_WIN32)

namespace module_test {

std::size_t ProcessHeapBlockSize(const void* block) {
    HANDLE heap = GetProcessHeap();
    if (!block || !HeapValidate(heap, 0, block)) return 0;
    const SIZE_T size = HeapSize(heap, 0, block);
    return size == static_cast<SIZE_T>(-1) ? 0 : size;
}

FailProcessHeapSize::FailProcessHeapSize(std::size_t) {}
FailProcessHeapSize::~FailProcessHeapSize() = default;

} // namespace module_test

#else

namespace {
std::mutex gMutex;
std::map<const void*, std::size_t> gLive;
// The tracking hook receives no size, so the allocation hook leaves it here. Both must run on the
// same thread, one right after the other; thread_local keeps parallel allocations apart.
thread_local std::size_t tRequested = 0;
std::atomic<std::size_t> gFailSize{0};
} // namespace

namespace module_test {

std::size_t ProcessHeapBlockSize(const void* block) {
    const std::lock_guard lock(gMutex);
    const auto found = gLive.find(block);
    return found == gLive.end() ? 0 : found->second;
}

FailProcessHeapSize::FailProcessHeapSize(std::size_t bytes) {
    gFailSize = bytes;
}
FailProcessHeapSize::~FailProcessHeapSize() {
    gFailSize = 0;
}

} // namespace module_test

// The hooks of the Windows layer for Linux; the shipped library defines neither.
extern "C" int oruTestHeapAllocHook(std::size_t bytes) {
    const std::size_t fail = gFailSize;
    if (fail != 0 && bytes == fail) return 0;
    tRequested = bytes;
    return 1;
}

extern "C" void oruTestHeapTrackHook(void* block, int delta) {
    const std::lock_guard lock(gMutex);
    if (delta > 0) {
        gLive[block] = tRequested;
    } else {
        gLive.erase(block);
    }
}

#endif
