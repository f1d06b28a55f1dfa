/*
 * Remembers the latest error message and counts how many were reported, with an optional copy to
 * stderr. One mutex covers the message, the count and the verbose flag, so reports from several
 * threads do not mix.
 */
#include <blockpage_host/error_report.h>

#include <cstdio>

namespace blockpage::host {

void ErrorReport::Set(const std::string& message) noexcept {
    std::lock_guard lock(mutex_);
    // Counted before the copy, which may throw; a message that could not be stored still counts,
    // and Last then returns an empty string.
    ++count_;
    try {
        last_ = message;
    } catch (...) {
        last_.clear();
    }
    if (verbose_) std::fprintf(stderr, "%s: %s\n", source_.c_str(), message.c_str());
}

std::string ErrorReport::Last() const {
    std::lock_guard lock(mutex_);
    return last_;
}

std::uint64_t ErrorReport::Count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void ErrorReport::Clear() noexcept {
    std::lock_guard lock(mutex_);
    // Only the message goes; the count keeps running.
    last_.clear();
}

void ErrorReport::SetVerbose(bool verbose) noexcept {
    std::lock_guard lock(mutex_);
    verbose_ = verbose;
}

} // namespace blockpage::host
