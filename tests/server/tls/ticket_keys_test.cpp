// Session ticket keys as time goes by: when a new one is made and how long an old one still opens tickets.
#include <server/tls/ticket_keys.h>

#include <gtest/gtest.h>

namespace blockpage::server::tls {
namespace {

using namespace std::chrono_literals;
using Clock = TicketKeys::Clock;

TEST(TicketKeys, ANewKeyEachLifetimeAndTheOneBeforeOpensUntilItIsTwoLifetimesOld) {
    TicketKeys keys(3600s);
    const Clock::time_point start = Clock::now();
    const auto first = keys.Current(start);
    ASSERT_TRUE(first);
    EXPECT_EQ(keys.Current(start + 3599s)->name, first->name);

    const auto second = keys.Current(start + 3600s);
    ASSERT_TRUE(second);
    EXPECT_NE(second->name, first->name);
    EXPECT_NE(second->cipher, first->cipher);
    EXPECT_NE(second->mac, first->mac);

    struct FindCase {
        const char* what;
        const std::array<unsigned char, 16>* name;
        std::chrono::seconds at;
        bool opens;
        bool renew;
    };
    const std::array<unsigned char, 16> unknown{};
    const FindCase cases[] = {
        {"the current key", &second->name, 3600s, true, false},
        {"the key before, renewed", &first->name, 3601s, true, true},
        {"the key before, at the end of its second lifetime", &first->name, 7199s, true, true},
        {"a name never made", &unknown, 3601s, false, false},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = keys.Find(c.name->data(), start + c.at);
        ASSERT_EQ(found.has_value(), c.opens);
        if (found) {
            EXPECT_EQ(found->renew, c.renew);
            EXPECT_EQ(found->key.name, *c.name);
        }
    }
    // Two lifetimes after it was made the first key is gone, and a third one seals.
    EXPECT_FALSE(keys.Find(first->name.data(), start + 7200s));
    const auto third = keys.Current(start + 7200s);
    EXPECT_NE(third->name, second->name);
    EXPECT_TRUE(keys.Find(second->name.data(), start + 7201s));
}

// After a quiet time longer than two lifetimes nothing made before opens any more.
TEST(TicketKeys, AQuietTimeEndsBothKeys) {
    TicketKeys keys(60s);
    const Clock::time_point start = Clock::now();
    const auto first = keys.Current(start);
    const auto second = keys.Current(start + 61s);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(keys.Find(first->name.data(), start + 500s));
    EXPECT_FALSE(keys.Find(second->name.data(), start + 500s));
}

} // namespace
} // namespace blockpage::server::tls
