#include "server/http/descriptor_reserve.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace blockpage::server {

namespace {

#if !defined(_WIN32)
// Up to count more descriptors, as many as the process can open.
void OpenUpTo(std::vector<int>& descriptors, std::size_t count) {
    while (descriptors.size() < count) {
        const int descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) return;
        descriptors.push_back(descriptor);
    }
}

void CloseFrom(std::vector<int>& descriptors, std::size_t kept) {
    while (descriptors.size() > kept) {
        close(descriptors.back());
        descriptors.pop_back();
    }
}
#endif

} // namespace

DescriptorReserve::DescriptorReserve(std::size_t count) : count_(count) {
#if !defined(_WIN32)
    descriptors_.reserve(2 * count_);
    OpenUpTo(descriptors_, count_);
#endif
    held_ = true;
}

DescriptorReserve::~DescriptorReserve() {
    Release();
}

void DescriptorReserve::Release() noexcept {
    const std::lock_guard lock(mutex_);
#if !defined(_WIN32)
    CloseFrom(descriptors_, 0);
#endif
    held_ = false;
}

bool DescriptorReserve::Take() noexcept {
    if (held_.load(std::memory_order_acquire)) return true;
    const std::lock_guard lock(mutex_);
    if (held_) return true;
#if !defined(_WIN32)
    // The reserve and as many beside it must open; then those beside it are given back at once.
    OpenUpTo(descriptors_, 2 * count_);
    const bool room = descriptors_.size() == 2 * count_;
    CloseFrom(descriptors_, room ? count_ : 0);
    if (!room) return false;
#endif
    held_ = true;
    return true;
}

} // namespace blockpage::server
