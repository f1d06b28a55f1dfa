// How many access requests one client may send: a bucket of `burst` per client, refilled at one per `every`. The
// clients remembered are bounded: when the table is full the one seen longest ago is forgotten, so a flood of
// made-up addresses costs a bounded table, never memory without end. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace blockpage::server::requests {

class ClientRateLimit {
public:
    using Clock = std::chrono::steady_clock;

    ClientRateLimit(std::size_t burst, Clock::duration every, std::size_t clients = 10'000);

    // Whether client may send one more now (and takes it from its bucket).
    bool Allow(std::string_view client, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        double tokens;
        Clock::time_point at;
        std::list<std::string>::iterator age; // its place in ages_
    };
    const double burst_;
    const Clock::duration every_;
    const std::size_t clients_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
    std::list<std::string> ages_; // the most recently seen first
};

} // namespace blockpage::server::requests
