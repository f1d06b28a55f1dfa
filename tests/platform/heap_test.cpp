// The process heap of the Windows layer: malloc and free underneath, HEAP_ZERO_MEMORY, and the test hooks that
// watch and fail allocations.
#include <oru_platform/win32.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// What the hooks below do, set by each test.
bool gFailAllocations = false;
std::size_t gLastRequest = 0;
std::map<void*, int> gLiveBlocks;

class HeapTest : public ::testing::Test {
protected:
    void SetUp() override {
        gFailAllocations = false;
        gLiveBlocks.clear();
    }
    void TearDown() override { gFailAllocations = false; }
};

TEST_F(HeapTest, BlocksComeFromTheCLibrary) {
    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(GetProcessHeap(), heap);

    // A block of the layer may be freed by free() and a malloc() block by HeapFree, as on a shared heap.
    void* block = HeapAlloc(heap, 0, 24);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, 24);
    gLiveBlocks.erase(block);
    std::free(block);
    void* fromMalloc = std::malloc(10);
    gLiveBlocks[fromMalloc] = 1;
    EXPECT_TRUE(HeapFree(heap, 0, fromMalloc));

    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
}

TEST_F(HeapTest, ZeroBytesStillGiveABlockAndZeroMemoryClears) {
    void* empty = HeapAlloc(GetProcessHeap(), 0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, empty));

    // Dirty a block, free it, then ask for a zeroed one of the same size (often the same memory).
    for (int round = 0; round < 4; ++round) {
        auto* dirty = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), 0, 256));
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xFF, 256);
        HeapFree(GetProcessHeap(), 0, dirty);
        auto* clean = static_cast<unsigned char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 256));
        ASSERT_NE(clean, nullptr);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(clean[i], 0) << "byte " << i;
        HeapFree(GetProcessHeap(), 0, clean);
    }
}

TEST_F(HeapTest, HooksSeeEveryBlockAndCanFailAllocations) {
    void* first = HeapAlloc(GetProcessHeap(), 0, 33);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(gLastRequest, 33u);
    void* second = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 7);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(gLiveBlocks.size(), 2u);
    EXPECT_EQ(gLiveBlocks[first], 1);

    gFailAllocations = true;
    EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, 5), nullptr);
    EXPECT_EQ(gLastRequest, 5u);
    EXPECT_EQ(gLiveBlocks.size(), 2u) << "a refused allocation is not tracked";
    gFailAllocations = false;

    HeapFree(GetProcessHeap(), 0, first);
    HeapFree(GetProcessHeap(), 0, second);
    EXPECT_TRUE(gLiveBlocks.empty());
}

} // namespace

// The hooks the layer looks for; the shipped library defines neither.
extern "C" int oruTestHeapAllocHook(std::size_t bytes) {
    gLastRequest = bytes;
    return gFailAllocations ? 0 : 1;
}

extern "C" void oruTestHeapTrackHook(void* block, int delta) {
    if ((gLiveBlocks[block] += delta) == 0) gLiveBlocks.erase(block);
}
