// The log of failures a client can cause: each kind once per interval, its repeats as one counted line when the
// interval is over, and kinds past the limit counted together.
#include "server/ops/repeat_limited_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace blockpage::server {
namespace {

using Clock = RepeatLimitedLog::Clock;
using std::chrono::seconds;

struct Step {
    int at;            // seconds from the start
    const char* write; // a line written, or null for a flush
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> logged;
};

TEST(RepeatLimitedLog, EachKindOncePerIntervalWithItsCount) {
    const std::vector<Case> cases = {
        {"a line alone", {{0, "a"}, {30, nullptr}}, {"a"}},
        {"repeats within the interval are one counted line when it is over",
         {{0, "a"}, {1, "a"}, {9, "a"}, {9, nullptr}, {10, nullptr}},
         {"a", "a (2 more in 10 s)"}},
        {"a repeat after the interval starts a new one",
         {{0, "a"}, {10, "a"}, {11, "a"}, {25, nullptr}},
         {"a", "a", "a (1 more in 10 s)"}},
        {"kinds apart",
         {{0, "a"}, {0, "b"}, {1, "a"}, {1, "b"}, {1, "b"}, {10, nullptr}},
         {"a", "b", "a (1 more in 10 s)", "b (2 more in 10 s)"}},
        {"kinds past the limit are counted together",
         {{0, "a"}, {0, "b"}, {0, "c"}, {0, "d"}, {1, "c"}, {10, nullptr}},
         {"a", "b", "3 more error lines of other kinds in 10 s"}},
        {"a write ends the intervals that are over", {{0, "a"}, {1, "a"}, {12, "b"}}, {"a", "a (1 more in 10 s)", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> logged;
        RepeatLimitedLog log([&logged](const std::string& line) { logged.push_back(line); }, seconds(10), 2);
        const Clock::time_point start{};
        for (const Step& step : c.steps) {
            if (step.write) {
                log.Write(step.write, start + seconds(step.at));
            } else {
                log.Flush(start + seconds(step.at));
            }
        }
        EXPECT_EQ(logged, c.logged);
    }
}

TEST(RepeatLimitedLog, AFinalFlushWritesEveryCount) {
    std::vector<std::string> logged;
    RepeatLimitedLog log([&logged](const std::string& line) { logged.push_back(line); });
    const Clock::time_point start{};
    for (int i = 0; i < 1000; ++i)
        log.Write("a", start + std::chrono::milliseconds(i));
    log.Flush(Clock::time_point::max());
    EXPECT_EQ(logged, (std::vector<std::string>{"a", "a (999 more in 10 s)"}));
}

TEST(RepeatLimitedLog, AKindApartFromItsLinesCountsLinesThatDiffer) {
    // Each line names its client; the kind does not, so that a client that changes its port is still one kind.
    std::vector<std::string> logged;
    RepeatLimitedLog log([&logged](const std::string& line) { logged.push_back(line); }, seconds(10), 2);
    const Clock::time_point start{};
    for (int port = 1; port <= 5; ++port)
        log.Write("TLS handshake failed: x", "TLS handshake from a:" + std::to_string(port) + " failed: x", start);
    log.Write("TLS handshake failed: y", "TLS handshake from a:6 failed: y", start);
    log.Flush(start + seconds(10));
    EXPECT_EQ(logged, (std::vector<std::string>{"TLS handshake from a:1 failed: x", "TLS handshake from a:6 failed: y",
                                                "TLS handshake failed: x (4 more in 10 s)"}));
}

} // namespace
} // namespace blockpage::server
