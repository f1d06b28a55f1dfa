/*
 * Remembers the kinds written in the current interval and passes a line to the sink only when its
 * kind is not among them. Each Write flushes first, so an expired kind is reported and forgotten
 * before it is looked up. The sink runs with the mutex held and must not call back into the same
 * log.
 */
#include "server/ops/repeat_limited_log.h"

#include <utility>

namespace blockpage::server {

RepeatLimitedLog::RepeatLimitedLog(Sink sink, Clock::duration interval, std::size_t kinds)
    : sink_(std::move(sink)), interval_(interval), kinds_(kinds) {}

std::string RepeatLimitedLog::Seconds() const {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(interval_).count()) + " s";
}

void RepeatLimitedLog::Write(const std::string& line, Clock::time_point now) {
    Write(line, line, now);
}

void RepeatLimitedLog::Write(const std::string& kind, const std::string& line, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    FlushLocked(now);
    if (const auto found = seen_.find(kind); found != seen_.end()) {
        ++found->second.repeats;
        return;
    }
    if (seen_.size() >= kinds_) {
        // The shared count's interval starts at the first line it counts.
        if (others_.repeats++ == 0) others_.since = now;
        return;
    }
    seen_.emplace(kind, Kind{now, 0});
    sink_(line);
}

void RepeatLimitedLog::Flush(Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    FlushLocked(now);
}

void RepeatLimitedLog::FlushLocked(Clock::time_point now) {
    for (auto kind = seen_.begin(); kind != seen_.end();) {
        if (now - kind->second.since < interval_) {
            ++kind;
            continue;
        }
        // With 10 s, lines at 0, 3 and 7 s give the first line at once and "(2 more in 10 s)" at
        // the first call from 10 s on. A kind without repeats goes silently.
        if (kind->second.repeats)
            sink_(kind->first + " (" + std::to_string(kind->second.repeats) + " more in " + Seconds() + ")");
        kind = seen_.erase(kind);
    }
    if (others_.repeats && now - others_.since >= interval_) {
        sink_(std::to_string(others_.repeats) + " more error lines of other kinds in " + Seconds());
        others_ = {};
    }
}

} // namespace blockpage::server
