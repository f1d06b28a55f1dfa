// Error lines a client can cause (a page the module fails to compose, an unknown category, a failed TLS handshake),
// each kind at most once per interval: the first at once, its repeats within the interval as one line with their count
// once the interval is over, so that no client can flood the error log however fast it asks.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace blockpage::server {

class RepeatLimitedLog {
public:
    using Clock = std::chrono::steady_clock;
    using Sink = std::function<void(const std::string&)>;

    // At most kinds distinct lines are told apart per interval; lines of further kinds are counted together.
    explicit RepeatLimitedLog(Sink sink, Clock::duration interval = std::chrono::seconds(10), std::size_t kinds = 64);

    // Writes line unless a line of its kind was written within the interval; then it only counts. Any thread.
    void Write(const std::string& line, Clock::time_point now = Clock::now());
    // The same with a kind apart from the line (a line that names its client, of a kind that does not): the
    // count of the repeats is said as the kind's line.
    void Write(const std::string& kind, const std::string& line, Clock::time_point now = Clock::now());
    // Writes the count of each kind whose interval is over and that repeated within it. Call it regularly.
    void Flush(Clock::time_point now = Clock::now());

private:
    struct Kind {
        Clock::time_point since;
        std::size_t repeats = 0;
    };
    void FlushLocked(Clock::time_point now);
    std::string Seconds() const;

    std::mutex mutex_;
    Sink sink_;
    Clock::duration interval_;
    std::size_t kinds_;
    std::map<std::string, Kind> seen_;
    Kind others_; // lines past the kinds told apart, counted together
};

} // namespace blockpage::server
