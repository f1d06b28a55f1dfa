// One kind of injectable fault: counts the points passed since the last Reset and decides which of them fail.
//
// Points are numbered from 1 after Reset. A sweep runs a scenario once to learn Passed(), then for each N
// resets, calls FailAt(N) and runs it again. The relative forms (FailNext, FailAfter) count from the
// current point instead. Lock-free: safe to pass from any number of threads while another thread arms it.
#pragma once

#include <oru/result_code.h>

#include <atomic>
#include <cstdint>

namespace blockpage::host {

class FaultPoint {
public:
    explicit FaultPoint(oru::ResultCode code = oru::rc::kUnspecified) noexcept : code_(code) {}
    FaultPoint(const FaultPoint&) = delete;
    FaultPoint& operator=(const FaultPoint&) = delete;

    // Counts one point; true when this point is to fail (the caller then fails with Code()).
    bool Pass() noexcept;

    // Point number n (since Reset) fails; n = 0 disarms.
    void FailAt(std::uint64_t n) noexcept;
    // Every point numbered n or later (since Reset) fails.
    void FailFrom(std::uint64_t n) noexcept;
    // The nth point from now fails (1 = the very next one).
    void FailNext(std::uint64_t n = 1) noexcept { FailAt(Passed() + n); }
    // After n more points have passed, every later point fails.
    void FailAfter(std::uint64_t n) noexcept { FailFrom(Passed() + n + 1); }
    void FailAlways() noexcept { FailFrom(0); }
    void Disarm() noexcept;
    bool Armed() const noexcept;

    // Counters back to 0 and disarmed; the code stays.
    void Reset() noexcept;

    std::uint64_t Passed() const noexcept { return passed_.load(std::memory_order_acquire); }
    std::uint64_t Failures() const noexcept { return failures_.load(std::memory_order_acquire); }

    oru::ResultCode Code() const noexcept { return code_.load(std::memory_order_relaxed); }
    void SetCode(oru::ResultCode code) noexcept { code_.store(code, std::memory_order_relaxed); }

private:
    // The failing range [first, last] of point numbers packed into one word so that arming is atomic:
    // first in the upper half, last in the lower half; a last of kOpenEnd has no upper bound.
    static constexpr std::uint32_t kOpenEnd = 0xFFFFFFFFu;
    static constexpr std::uint64_t kOff = std::uint64_t{0xFFFFFFFFu} << 32;

    void SetRange(std::uint64_t first, std::uint64_t last) noexcept;

    std::atomic<std::uint64_t> passed_{0};
    std::atomic<std::uint64_t> failures_{0};
    std::atomic<std::uint64_t> range_{kOff};
    std::atomic<oru::ResultCode> code_;
};

} // namespace blockpage::host
