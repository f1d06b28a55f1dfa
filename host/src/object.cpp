/*
 * Keeps one process-wide atomic count of live objects, which CountObject moves by a signed delta
 * and LiveObjectCount reads.
 */
#include <blockpage_host/object.h>

namespace blockpage::host {

namespace {
std::atomic<std::int64_t> liveObjects{0};
} // namespace

std::int64_t LiveObjectCount() noexcept {
    return liveObjects.load(std::memory_order_acquire);
}

namespace detail {
void CountObject(int delta) noexcept {
    liveObjects.fetch_add(delta, std::memory_order_acq_rel);
}
} // namespace detail

} // namespace blockpage::host
