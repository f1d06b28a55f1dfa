// Critical sections, interlocked operations and Sleep of the Windows layer.
#include <oru_platform/win32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(CriticalSectionTest, TheOwnerMayEnterAgain) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);

    // Another thread gets in only after the owner has left as often as it entered.
    std::atomic<bool> entered{false};
    // Started while this thread holds the section three deep, so it has to wait in its first call.
    std::thread other([&] {
        EnterCriticalSection(&section);
        entered = true;
        LeaveCriticalSection(&section);
    });
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    // Two of three levels are given back, and the pause gives the other thread time to slip in if
    // that were enough. A slow start of that thread can hide a fault but cannot make the check
    // fail wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    LeaveCriticalSection(&section);
    // Returns only once the other thread has got in and left, so the section is no longer in use
    // when it is deleted.
    other.join();
    EXPECT_TRUE(entered.load());
    DeleteCriticalSection(&section);
}

TEST(CriticalSectionTest, ExcludesOtherThreads) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    long counter = 0; // plain on purpose: only the section keeps the increments whole
    int inside = 0;
    bool overlapped = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&section);
                // The count is raised and lowered inside the section, so a value other than 1
                // means that two threads were in at once.
                if (++inside != 1) overlapped = true;
                ++counter;
                --inside;
                LeaveCriticalSection(&section);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    DeleteCriticalSection(&section);
    EXPECT_EQ(counter, 8 * 20000);
    EXPECT_FALSE(overlapped);
}

TEST(InterlockedTest, ReturnWhatWindowsReturns) {
    // Exchange returns the value from before the call, increment and decrement the value after it.
    LONG volatile value = 5;
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(InterlockedIncrement(&value), 10);
    EXPECT_EQ(InterlockedDecrement(&value), 9);

    value = 0x7FFFFFFF;
    EXPECT_EQ(InterlockedIncrement(&value), static_cast<LONG>(0x80000000u)) << "wraps as Windows does";
    value = 0;
    EXPECT_EQ(InterlockedDecrement(&value), -1);
}

TEST(InterlockedTest, CountsStayWholeAcrossThreads) {
    LONG volatile count = 0;
    LONG volatile lock = 0;
    long guarded = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                InterlockedIncrement(&count);
                // A small spin lock: getting 1 back means another thread holds it, getting 0 means
                // this thread has just taken it. It shows that the exchange also orders the plain
                // increment of guarded.
                while (InterlockedExchange(&lock, 1) != 0)
                    Sleep(0);
                ++guarded;
                InterlockedExchange(&lock, 0);
            }
            // Each thread adds 10000 and takes away 5000, which leaves 8 * 5000 = 40000.
            for (int i = 0; i < 5000; ++i)
                InterlockedDecrement(&count);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(count, 8 * 5000);
    EXPECT_EQ(guarded, 8 * 10000);
}

TEST(SleepTest, WaitsAtLeastTheTimeAsked) {
    const auto start = std::chrono::steady_clock::now();
    Sleep(30);
    // Only the lower bound is checked, as a busy machine may wake the thread much later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    Sleep(0);
    EXPECT_TRUE(DisableThreadLibraryCalls(nullptr));
}

} // namespace
