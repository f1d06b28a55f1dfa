/*
 * Counts the calls through one point and tells the caller which of them must fail. The failing
 * range is packed into a single 64-bit atomic, first number in the high half and last in the low
 * half, so Pass never sees half of an update and needs no lock.
 */
#include <blockpage_host/fault_point.h>

namespace blockpage::host {

namespace {
// Largest number accepted for a range; it fits in 32 bits, so the shift in SetRange loses nothing.
constexpr std::uint64_t kMaxNumber = 0xFFFFFFFEu;
} // namespace

bool FaultPoint::Pass() noexcept {
    // Numbers start at 1, and each concurrent caller gets its own. After FailAt(3), calls 1 and 2
    // are below first, call 3 fails, and call 4 is past last.
    const std::uint64_t number = passed_.fetch_add(1, std::memory_order_acq_rel) + 1;
    const std::uint64_t range = range_.load(std::memory_order_acquire);
    const std::uint64_t first = range >> 32;
    const std::uint64_t last = range & 0xFFFFFFFFu;
    if (number < first) return false;
    if (last != kOpenEnd && number > last) return false;
    failures_.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

void FaultPoint::SetRange(std::uint64_t first, std::uint64_t last) noexcept {
    range_.store((first << 32) | last, std::memory_order_release);
}

void FaultPoint::FailAt(std::uint64_t n) noexcept {
    // Numbers beyond the packed range can never be reached in practice; they disarm.
    if (n == 0 || n > kMaxNumber) {
        Disarm();
        return;
    }
    SetRange(n, n);
}

void FaultPoint::FailFrom(std::uint64_t n) noexcept {
    if (n > kMaxNumber) {
        Disarm();
        return;
    }
    SetRange(n, kOpenEnd);
}

void FaultPoint::Disarm() noexcept {
    range_.store(kOff, std::memory_order_release);
}

bool FaultPoint::Armed() const noexcept {
    return range_.load(std::memory_order_acquire) != kOff;
}

void FaultPoint::Reset() noexcept {
    // Disarmed before the count restarts; otherwise a concurrent Pass could get a small number
    // that still falls in the old range.
    Disarm();
    passed_.store(0, std::memory_order_release);
    failures_.store(0, std::memory_order_release);
}

} // namespace blockpage::host
