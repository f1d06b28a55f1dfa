// The process heap: the C library's malloc and free, so that blocks cross freely between the host and the module.
// A test program may watch or fail allocations through the weak hooks declared with the calls.
#include <oru_platform/win32.h>

#include <cstdlib>
#include <cstring>

namespace {
// Any non-null value serves: the heap argument only has to be the one GetProcessHeap gave.
int gProcessHeap;
} // namespace

HANDLE GetProcessHeap() {
    return &gProcessHeap;
}

LPVOID HeapAlloc(HANDLE /*heap*/, DWORD flags, SIZE_T bytes) {
    if (oruTestHeapAllocHook && oruTestHeapAllocHook(bytes) == 0) return nullptr;
    // Two calls rather than malloc and a conditional memset, which the compiler may fuse into a calloc that
    // zeroes every block.
    const SIZE_T size = bytes == 0 ? 1 : bytes;
    void* block = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, size) : std::malloc(size);
    if (!block) return nullptr;
    if (oruTestHeapTrackHook) oruTestHeapTrackHook(block, +1);
    return block;
}

BOOL HeapFree(HANDLE /*heap*/, DWORD /*flags*/, LPVOID memory) {
    if (memory) {
        if (oruTestHeapTrackHook) oruTestHeapTrackHook(memory, -1);
        std::free(memory);
    }
    return TRUE;
}
