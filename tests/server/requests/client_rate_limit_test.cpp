// The per-client limit of access requests: a burst, then one per interval; clients apart; a bounded table under a
// flood of made-up addresses.
#include "server/requests/client_rate_limit.h"

#include <gtest/gtest.h>

#include <string>

namespace blockpage::server::requests {
namespace {

using namespace std::chrono_literals;

TEST(ClientRateLimit, ABurstThenOnePerIntervalForEachClientApart) {
    ClientRateLimit limit(3, 60s);
    const auto t0 = ClientRateLimit::Clock::time_point{} + 1000s;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(limit.Allow("192.0.2.1", t0)) << i;
    EXPECT_FALSE(limit.Allow("192.0.2.1", t0));
    EXPECT_TRUE(limit.Allow("192.0.2.2", t0)); // another client has its own bucket
    EXPECT_FALSE(limit.Allow("192.0.2.1", t0 + 59s));
    EXPECT_TRUE(limit.Allow("192.0.2.1", t0 + 61s));
    EXPECT_FALSE(limit.Allow("192.0.2.1", t0 + 62s));
    // A long silence refills the burst, never more.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(limit.Allow("192.0.2.1", t0 + 100h)) << i;
    EXPECT_FALSE(limit.Allow("192.0.2.1", t0 + 100h));
    // A clock that goes back gives nothing.
    EXPECT_FALSE(limit.Allow("192.0.2.1", t0));
}

TEST(ClientRateLimit, AFloodOfAddressesForgetsTheOldestNotTheMemory) {
    ClientRateLimit limit(1, 60s, 100);
    const auto t0 = ClientRateLimit::Clock::time_point{} + 1000s;
    EXPECT_TRUE(limit.Allow("victim", t0));
    EXPECT_FALSE(limit.Allow("victim", t0));
    // Seen again, so kept while the flood pushes out others.
    for (int i = 0; i < 99; ++i)
        EXPECT_TRUE(limit.Allow("flood-" + std::to_string(i), t0));
    EXPECT_FALSE(limit.Allow("victim", t0));
    for (int i = 99; i < 100'000; ++i)
        EXPECT_TRUE(limit.Allow("flood-" + std::to_string(i), t0));
    // Forgotten: a client pushed out gets a fresh bucket, which is the price of a bounded table.
    EXPECT_TRUE(limit.Allow("victim", t0));
}

} // namespace
} // namespace blockpage::server::requests
