// What the test sees of the process heap: whether a block is one of its live blocks and its size, and (on Linux,
// where the Windows layer offers the hooks) failing allocations of one exact size.
#pragma once

#include <cstddef>

namespace module_test {

// The requested size of a live process-heap block, 0 when the pointer is no such block.
std::size_t ProcessHeapBlockSize(const void* block);

#if defined(_WIN32)
constexpr bool kCanFailProcessHeap = false;
#else
constexpr bool kCanFailProcessHeap = true;
#endif

// While alive, process-heap allocations of exactly `bytes` bytes fail (Linux only: the layer's test hook).
class FailProcessHeapSize {
public:
    explicit FailProcessHeapSize(std::size_t bytes);
    ~FailProcessHeapSize();
    FailProcessHeapSize(const FailProcessHeapSize&) = delete;
    FailProcessHeapSize& operator=(const FailProcessHeapSize&) = delete;
};

} // namespace module_test
