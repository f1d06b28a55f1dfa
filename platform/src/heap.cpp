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
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (!block) return nullptr;
    if (flags & HEAP_ZERO_MEMORY) std::memset(block, 0, bytes == 0 ? 1 : bytes);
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
