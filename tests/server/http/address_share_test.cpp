// Each client address's share: taken up to its limit, given back when its ticket goes (or moves on), one address's
// count independent of another's, and an address dropped from the table once it holds none.
#include "server/http/address_share.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using blockpage::server::AddressShare;
using blockpage::server::IpAddress;
using blockpage::server::ParseIpAddress;

IpAddress Address(const char* text) {
    return *ParseIpAddress(text);
}

TEST(AddressShareTest, AnAddressTakesUpToItsLimitAndGetsBackWhatItsTicketsGiveBack) {
    AddressShare share;
    const IpAddress one = Address("192.0.2.7");
    const IpAddress other = Address("2001:db8::1");
    std::vector<AddressShare::Ticket> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(share.Take(one, 3));
        EXPECT_TRUE(held.back());
    }
    EXPECT_FALSE(share.Take(one, 3));
    EXPECT_EQ(share.Held(one), 3u);
    // Another address has its own count, and a larger limit does not count what was refused.
    EXPECT_TRUE(share.Take(other, 1));
    EXPECT_EQ(share.Held(other), 0u);
    held.pop_back();
    EXPECT_EQ(share.Held(one), 2u);
    AddressShare::Ticket again = share.Take(one, 3);
    EXPECT_TRUE(again);
    // A ticket moved gives back once; released, it holds none.
    AddressShare::Ticket moved = std::move(again);
    EXPECT_FALSE(again); // NOLINT(bugprone-use-after-move): a moved ticket is empty
    EXPECT_EQ(share.Held(one), 3u);
    moved.Release();
    moved.Release();
    EXPECT_EQ(share.Held(one), 2u);
    held.clear();
    EXPECT_EQ(share.Held(one), 0u);
    EXPECT_FALSE(share.Take(one, 0));
}

TEST(AddressShareTest, AnIpv4ClientIsOneAddressOnEitherSocketFamily) {
    AddressShare share;
    const AddressShare::Ticket v4 = share.Take(Address("192.0.2.7"), 1);
    EXPECT_TRUE(v4);
    EXPECT_FALSE(share.Take(Address("::ffff:192.0.2.7"), 1));
}

} // namespace
