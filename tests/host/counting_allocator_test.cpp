// CountingAllocator: live blocks and bytes, calls, foreign frees, faults, and use by the framework string.
#include <blockpage_host/counting_allocator.h>

#include <oru/basic_string.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace blockpage::host {
namespace {

class CountingAllocatorTest : public ::testing::Test {
protected:
    oru::objptr_t<CountingAllocator> allocator = MakeObject<CountingAllocator>();
};

TEST_F(CountingAllocatorTest, CountsLiveBlocksBytesAndCalls) {
    void* a = allocator->Alloc(10);
    void* b = allocator->Alloc(20);
    // A request for zero bytes must give a real, distinct pointer. It counts as a block but adds
    // no bytes, hence 3 blocks and 10 + 20 + 0 = 30 bytes.
    void* empty = allocator->Alloc(0);
    ASSERT_TRUE(a && b && empty);
    EXPECT_NE(empty, a);
    EXPECT_EQ(allocator->LiveBlocks(), 3);
    EXPECT_EQ(allocator->LiveBytes(), 30);
    EXPECT_EQ(allocator->BlockSize(b), 20u);
    allocator->Free(a);
    allocator->Free(b);
    allocator->Free(empty);
    EXPECT_EQ(allocator->LiveBlocks(), 0);
    EXPECT_EQ(allocator->LiveBytes(), 0);
    EXPECT_EQ(allocator->AllocCalls(), 3u);
    EXPECT_EQ(allocator->FreeCalls(), 3u);
    EXPECT_EQ(allocator->BadFrees(), 0u);
}

// Built with false, the allocator still serves memory but keeps no counts. The fault is armed to
// fail always, so a non-null block shows that it has no effect, and Passed() staying 0 confirms
// it.
TEST(UninstrumentedAllocator, AllocatesWithoutCountingOrFailing) {
    auto allocator = MakeObject<CountingAllocator>(false);
    allocator->AllocFault().FailAlways();
    auto* block = static_cast<char*>(allocator->Alloc(4));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abcd", 4);
    block = static_cast<char*>(allocator->Realloc(block, 1 << 16));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
    EXPECT_FALSE(allocator->Owns(block));
    allocator->Free(block);
    allocator->Free(nullptr);
    void* fresh = allocator->Realloc(nullptr, 8);
    EXPECT_NE(fresh, nullptr);
    allocator->Free(fresh);
    // The counters are unsigned, so a count in one cannot be cancelled by a negative one in
    // another.
    EXPECT_EQ(allocator->AllocCalls() + allocator->ReallocCalls() + allocator->FreeCalls(), 0u);
    EXPECT_EQ(allocator->LiveBlocks(), 0);
    EXPECT_EQ(allocator->AllocFault().Passed(), 0u);
}

TEST_F(CountingAllocatorTest, FreeOfNullDoesNothing) {
    allocator->Free(nullptr);
    EXPECT_EQ(allocator->FreeCalls(), 0u);
    EXPECT_EQ(allocator->BadFrees(), 0u);
}

TEST_F(CountingAllocatorTest, DetectsFreesOfBlocksItDidNotGiveOut) {
    // Comes from the C heap, not from the allocator. A free of it has to be counted and otherwise
    // ignored, since the test itself releases the block at the end.
    void* foreign = std::malloc(8);
    void* block = allocator->Alloc(8);
    allocator->Free(foreign);
    allocator->Free(block);
    allocator->Free(block); // twice
    // One for the foreign block and one for the second free of block, which must not take the live
    // count to -1.
    EXPECT_EQ(allocator->BadFrees(), 2u);
    EXPECT_EQ(allocator->LiveBlocks(), 0);
    EXPECT_FALSE(allocator->Owns(foreign));
    std::free(foreign);
}

TEST_F(CountingAllocatorTest, ReallocKeepsTheBytesAndTheCountsStraight) {
    auto* block = static_cast<char*>(allocator->Realloc(nullptr, 4));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abcd", 4);
    // Growing replaces the old size: the live bytes go from 4 to 4096, not to 4100, and the block
    // count stays 1.
    auto* grown = static_cast<char*>(allocator->Realloc(block, 4096));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::memcmp(grown, "abcd", 4), 0);
    EXPECT_EQ(allocator->LiveBlocks(), 1);
    EXPECT_EQ(allocator->LiveBytes(), 4096);

    // Realloc obeys the allocation fault too. As with the C function, a failed call leaves the old
    // block valid and owned by the caller, who still has to free it.
    allocator->AllocFault().FailNext();
    EXPECT_EQ(allocator->Realloc(grown, 8192), nullptr);
    EXPECT_TRUE(allocator->Owns(grown)); // still valid, still counted
    EXPECT_EQ(allocator->LiveBytes(), 4096);
    allocator->Free(grown);
    EXPECT_EQ(allocator->LiveBlocks(), 0);
}

TEST_F(CountingAllocatorTest, FailsTheNthEveryOrEveryLaterAllocation) {
    struct Case {
        const char* name;
        void (*arm)(FaultPoint&);
        std::vector<bool> succeeds; // of five calls
    };
    const std::vector<Case> cases = {
        {"Nth from now", [](FaultPoint& p) { p.FailNext(2); }, {true, false, true, true, true}},
        {"every one", [](FaultPoint& p) { p.FailAlways(); }, {false, false, false, false, false}},
        {"after three", [](FaultPoint& p) { p.FailAfter(3); }, {true, true, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new allocator per case keeps one schedule and its counts from reaching the next.
        auto fresh = MakeObject<CountingAllocator>();
        fresh->Free(fresh->Alloc(1)); // arming counts from now, not from construction
        c.arm(fresh->AllocFault());
        std::vector<bool> succeeds;
        for (int i = 0; i < 5; ++i) {
            void* block = fresh->Alloc(16);
            succeeds.push_back(block != nullptr);
            // Null in the rounds that fail, which Free ignores.
            fresh->Free(block);
        }
        EXPECT_EQ(succeeds, c.succeeds);
        EXPECT_EQ(fresh->LiveBlocks(), 0);
        // One call before arming and five in the loop; failed calls count too.
        EXPECT_EQ(fresh->AllocCalls(), 6u);
    }
}

TEST_F(CountingAllocatorTest, ServesTheFrameworkStringAndSeesItsBlocksGoBack) {
    {
        oru::string16_t text(allocator.get());
        text.assign(u"longer than the inline buffer", 29);
        EXPECT_EQ(allocator->LiveBlocks(), 1);
        // The string may reserve more than the 29 characters, so the size is taken from its
        // capacity, plus one unit for the terminator.
        EXPECT_EQ(allocator->LiveBytes(), static_cast<std::int64_t>((text.capacity() + 1) * sizeof(char16_t)));
    }
    EXPECT_EQ(allocator->LiveBlocks(), 0);
    EXPECT_EQ(allocator->BadFrees(), 0u);
}

TEST_F(CountingAllocatorTest, KeepsCountRightUnderManyThreads) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this] {
            std::vector<void*> blocks;
            for (int i = 0; i < kRounds; ++i) {
                // Sizes run from 0 to 63, so zero-byte blocks are part of the load, 32 in each
                // thread. They must not be null: Free(nullptr) is not counted, and FreeCalls would
                // then fall short of the expected 16,000.
                blocks.push_back(allocator->Alloc(static_cast<std::uint32_t>(i % 64)));
                if (i % 3 == 0) {
                    allocator->Free(blocks.back());
                    blocks.pop_back();
                }
            }
            for (void* block : blocks)
                allocator->Free(block);
        });
    }
    // Joining first makes the counters final before they are read.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(allocator->LiveBlocks(), 0);
    EXPECT_EQ(allocator->LiveBytes(), 0);
    EXPECT_EQ(allocator->AllocCalls(), static_cast<std::uint64_t>(kThreads * kRounds));
    EXPECT_EQ(allocator->FreeCalls(), static_cast<std::uint64_t>(kThreads * kRounds));
    EXPECT_EQ(allocator->BadFrees(), 0u);
}

} // namespace
} // namespace blockpage::host
