// Addresses, ranges and the X-Forwarded-For chooser: what is an address, what is in a range, and which hop is
// the client for each shape of header a proxy (or a client lying to it) sends.
#include "server/ops/trusted_proxies.h"

#include <gtest/gtest.h>

#include <vector>

namespace blockpage::server {
namespace {

TEST(IpAddress, ParsesStrictlyAndWritesTheShortForm) {
    const struct {
        std::string_view text;
        std::optional<std::string> written; // nullopt: refused
    } rows[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"::ffff:192.0.2.7", "192.0.2.7"}, // the mapped form is the IPv4 address
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"2001:DB8::1", "2001:db8::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},    // the first of two equal runs
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"}, // one zero group stays
        {"fe80::1:2:3:4:5:6", "fe80:0:1:2:3:4:5:6"},
        {"::1.2.3.4", "::102:304"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"", std::nullopt},
        {"192.0.2", std::nullopt},
        {"192.0.2.7.1", std::nullopt},
        {"192.0.2.256", std::nullopt},
        {"192.0.2.07", std::nullopt}, // octal to some parsers
        {"192.0.2.7 ", std::nullopt},
        {"192.0.2.7:80", std::nullopt},
        {"[::1]", std::nullopt},
        {"fe80::1%eth0", std::nullopt},
        {"1:2:3:4:5:6:7:8:9", std::nullopt},
        {"1:2:3:4::5:6:7:8", std::nullopt},
        {"1::2::3", std::nullopt},
        {":1", std::nullopt},
        {"1:", std::nullopt},
        {":::", std::nullopt},
        {"12345::", std::nullopt},
        {"1:2:3:4:5:6:7:1.2.3.4", std::nullopt},
        {"unknown", std::nullopt},
        {std::string_view("1.2.3.4\0", 8), std::nullopt},
    };
    for (const auto& row : rows) {
        const auto address = ParseIpAddress(row.text);
        // This has to stop the test on a mismatch, because the comparison below reads both
        // optionals once the address is known to be there.
        ASSERT_EQ(address.has_value(), row.written.has_value()) << row.text;
        if (address) {
            EXPECT_EQ(IpAddressText(*address), *row.written) << row.text;
        }
    }
}

TEST(AddressRange, ParsesAndRefuses) {
    const struct {
        std::string_view text;
        bool valid;
        std::string_view error; // a part of it
    } rows[] = {
        {"10.0.0.0/8", true, ""},
        {"192.0.2.7", true, ""},
        {"0.0.0.0/0", true, ""},
        {"2001:db8::/32", true, ""},
        {"::/0", true, ""},
        {"::1", true, ""},
        {"10.0.0.1/8", false, "10.0.0.0/8 is the range"},
        {"10.0.0.0/33", false, "0-32"},
        {"2001:db8::/129", false, "0-128"},
        {"10.0.0.0/", false, "0-32"},
        {"10.0.0.0/8x", false, "0-32"},
        {"10.0.0.0/-1", false, "0-32"},
        {"localhost", false, "no IPv4 or IPv6 address range"},
        {"", false, "no IPv4 or IPv6 address range"},
    };
    for (const auto& row : rows) {
        const AddressRangeParse parse = ParseAddressRange(row.text);
        EXPECT_EQ(parse.range.has_value(), row.valid) << row.text;
        // An empty part is found in any text, so this line tests something for the refused rows
        // only.
        EXPECT_NE(parse.error.find(row.error), std::string::npos) << row.text << ": " << parse.error;
    }
}

// The parse result is used without a check, so each range passed here must be a valid one. The
// same holds for the text given to Address below.
TrustedProxies Trusting(std::initializer_list<std::string_view> ranges) {
    TrustedProxies proxies;
    for (const std::string_view range : ranges)
        proxies.Add(*ParseAddressRange(range).range);
    return proxies;
}

IpAddress Address(std::string_view text) {
    return *ParseIpAddress(text);
}

TEST(TrustedProxies, Contains) {
    const TrustedProxies proxies = Trusting({"10.0.0.0/8", "192.0.2.128/25", "2001:db8::/33", "127.0.0.1"});
    const struct {
        std::string_view address;
        bool trusted;
    } rows[] = {
        {"10.255.0.1", true},      {"11.0.0.1", false},
        {"192.0.2.128", true},     {"192.0.2.127", false},
        {"2001:db8:7fff::", true}, {"2001:db8:8000::", false},
        {"::ffff:10.1.2.3", true}, {"127.0.0.1", true},
        {"127.0.0.2", false},      {"::1", false},
        {"::a00:1", false}, // ::10.0.0.1 is not the IPv4 address
    };
    for (const auto& row : rows)
        EXPECT_EQ(proxies.Contains(Address(row.address)), row.trusted) << row.address;
    // The range of all IPv4 addresses takes in no IPv6 address, but the range of all IPv6
    // addresses takes in an IPv4 one. Whoever trusts ::/0 therefore trusts every peer.
    EXPECT_TRUE(Trusting({"0.0.0.0/0"}).Contains(Address("203.0.113.9")));
    EXPECT_FALSE(Trusting({"0.0.0.0/0"}).Contains(Address("2001:db8::1")));
    EXPECT_TRUE(Trusting({"::/0"}).Contains(Address("203.0.113.9")));
    // An empty list trusts nobody, not even the loopback address.
    EXPECT_FALSE(TrustedProxies().Contains(Address("127.0.0.1")));
}

TEST(TrustedProxies, ClientIsTheLastUntrustedHop) {
    const TrustedProxies proxies = Trusting({"10.0.0.0/8", "2001:db8::/32"});
    const struct {
        std::string_view peer;
        std::vector<std::string_view> fields;
        std::string_view client;
    } rows[] = {
        {"203.0.113.5", {"198.51.100.1"}, "203.0.113.5"}, // an untrusted peer's header is not read
        {"10.0.0.1", {}, "10.0.0.1"},
        {"10.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
        {"10.0.0.1", {"198.51.100.1, 10.0.0.2"}, "198.51.100.1"},
        {"10.0.0.1", {"6.6.6.6, 198.51.100.1"}, "198.51.100.1"},             // the client's own forgery is left of it
        {"10.0.0.1", {"6.6.6.6", "198.51.100.1, 10.0.0.3"}, "198.51.100.1"}, // two fields: one list, in order
        {"10.0.0.1", {"10.0.0.9, 10.0.0.8"}, "10.0.0.9"},                    // trusted all the way: the first hop
        {"10.0.0.1", {"unknown"}, "10.0.0.1"},
        {"10.0.0.1", {"198.51.100.1, garbage, 10.0.0.2"}, "10.0.0.2"}, // nothing before the garbage is checked
        {"10.0.0.1", {" 198.51.100.1 ,,  , "}, "198.51.100.1"},
        {"10.0.0.1", {"198.51.100.1:4711"}, "198.51.100.1"},
        {"10.0.0.1", {"[2001:db8::5]:80, [2001:db9::1]"}, "2001:db9::1"},
        {"10.0.0.1", {"[2001:db9::1"}, "10.0.0.1"},
        {"10.0.0.1", {"2001:db9::1"}, "2001:db9::1"},
        {"10.0.0.1", {"1.2.3.4:5:6"}, "10.0.0.1"},
        {"::ffff:10.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
        {"10.0.0.1", {""}, "10.0.0.1"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(IpAddressText(proxies.Client(Address(row.peer), row.fields)), row.client)
            << row.peer << " " << (row.fields.empty() ? "" : row.fields.back());
    }
}

// X-Client-IP names the client only from a trusted ICAP client, and only when it is an address.
TEST(TrustedProxies, IcapClientIsTheAddressATrustedPeerNames) {
    // The value must be a single address. Spaces around it are dropped, but a list, a port or a
    // leading zero makes it unusable, unlike an X-Forwarded-For entry, which may carry a port.
    const TrustedProxies proxies = Trusting({"10.0.0.0/8"});
    const struct {
        std::string_view peer;
        std::string_view clientIp;
        std::string_view client;
    } rows[] = {
        {"10.0.0.1", "198.51.100.7", "198.51.100.7"},
        {"10.0.0.1", " 198.51.100.7 ", "198.51.100.7"},
        {"10.0.0.1", "2001:db8::7", "2001:db8::7"},
        {"10.0.0.1", "", "10.0.0.1"},
        {"10.0.0.1", "unknown", "10.0.0.1"},
        {"10.0.0.1", "198.51.100.7, 6.6.6.6", "10.0.0.1"},
        {"10.0.0.1", "198.51.100.7:4711", "10.0.0.1"},
        {"10.0.0.1", "010.0.0.1", "10.0.0.1"},
        {"203.0.113.5", "198.51.100.7", "203.0.113.5"}, // a spoofed X-Client-IP from an untrusted peer
    };
    for (const auto& row : rows) {
        // An empty result means that the peer itself is the client, which is why the peer is put
        // in its place below.
        const std::optional<IpAddress> named = proxies.IcapClient(Address(row.peer), row.clientIp);
        // This works because no row names the peer's own address: there a value would be present
        // although client and peer are equal.
        EXPECT_EQ(named.has_value(), row.client != row.peer) << row.clientIp;
        EXPECT_EQ(IpAddressText(named.value_or(Address(row.peer))), row.client) << row.clientIp;
    }
    EXPECT_FALSE(TrustedProxies().IcapClient(Address("10.0.0.1"), "198.51.100.7"));
}

// 10,000 entries, garbage or not, cost a bounded walk and give an answer that a forger cannot choose freely.
TEST(TrustedProxies, HugeHeadersAreWalkedBoundedly) {
    const TrustedProxies proxies = Trusting({"10.0.0.0/8"});
    const IpAddress peer = Address("10.0.0.1");
    // The entries are joined by commas with none at the end, so the number of entries is exactly
    // the number asked for.
    const auto repeat = [](std::string_view entry, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i)
            text.append(i ? "," : "").append(entry);
        return text;
    };
    // The walk looks at no more than kHopLimit entries from the right. With one trusted entry more
    // than that, the leftmost address is out of reach and the answer is the last trusted hop seen.
    // With kHopLimit - 1 of them, the leftmost address is the last entry still read. Headers of
    // commas or spaces alone hold no entry, so the peer stays the client.
    const struct {
        std::string header;
        std::string_view client;
    } rows[] = {
        {repeat("10.9.9.9", 10000), "10.9.9.9"},
        {repeat("198.51.100.1", 10000), "198.51.100.1"},
        {repeat("x", 10000), "10.0.0.1"},
        {std::string(16 * 1024, ','), "10.0.0.1"},
        {std::string(16 * 1024, ' '), "10.0.0.1"},
        {"198.51.100.1," + repeat("10.9.9.9", TrustedProxies::kHopLimit + 1), "10.9.9.9"}, // past the hop limit
        {"198.51.100.1," + repeat("10.9.9.9", TrustedProxies::kHopLimit - 1), "198.51.100.1"},
    };
    for (const auto& row : rows) {
        // The view points into the row's own string, which outlives the call.
        const std::vector<std::string_view> fields{row.header};
        EXPECT_EQ(IpAddressText(proxies.Client(peer, fields)), row.client) << row.header.substr(0, 40);
    }
}

} // namespace
} // namespace blockpage::server
