/*
 * Under one mutex, Allow finds or makes the client's bucket, refills it for the time passed and
 * takes one token; buckets_ and ages_ hold the same clients and must change together.
 */
#include "server/requests/client_rate_limit.h"

#include <algorithm>

namespace blockpage::server::requests {

ClientRateLimit::ClientRateLimit(std::size_t burst, Clock::duration every, std::size_t clients)
    : burst_(static_cast<double>(std::max<std::size_t>(burst, 1))), every_(every),
      clients_(std::max<std::size_t>(clients, 1)) {}

bool ClientRateLimit::Allow(std::string_view client, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    auto found = buckets_.find(std::string(client));
    if (found == buckets_.end()) {
        if (buckets_.size() >= clients_) {
            buckets_.erase(ages_.back());
            ages_.pop_back();
        }
        ages_.emplace_front(client);
        found = buckets_.emplace(std::string(client), Bucket{burst_, now, ages_.begin()}).first;
    } else {
        ages_.splice(ages_.begin(), ages_, found->second.age);
    }
    Bucket& bucket = found->second;
    const double refilled = std::chrono::duration<double>(now - bucket.at) / std::chrono::duration<double>(every_);
    // With burst 3 and every one minute, an empty bucket seen 90 seconds later holds 1.5: one
    // passes, 0.5 stays.
    bucket.tokens = std::min(burst_, bucket.tokens + std::max(refilled, 0.0));
    // Callers may get the lock out of time order, so at never moves back; otherwise the same time
    // would refill twice.
    bucket.at = std::max(bucket.at, now);
    if (bucket.tokens < 1.0) return false;
    bucket.tokens -= 1.0;
    return true;
}

} // namespace blockpage::server::requests
