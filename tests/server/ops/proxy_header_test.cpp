// The PROXY protocol version 2 header: what a proxy sends (both families, LOCAL, TLVs after the addresses), read
// whole or in pieces, and each way a header can lie or be something else.
#include "server/ops/proxy_header.h"

#include <gtest/gtest.h>

#include <string>

namespace blockpage::server {
namespace {

using State = ProxyHeaderParse::State;

// The length is given because the fifth byte is a NUL: built from the literal alone, the string
// would end after four bytes.
const std::string kSignature("\r\n\r\n\0\r\nQUIT\n", 12);

// A header with the given command byte, family byte, length field and body.
std::string Header(std::uint8_t versionCommand, std::uint8_t familyTransport, std::size_t length,
                   const std::string& body) {
    // The length field is written as the caller gives it and is not compared with the body, so a
    // row can declare 11 bytes and carry 12. It goes out high byte first: 500 becomes 0x01 0xF4.
    // With the signature's 12 bytes, the two type bytes and these two, the body starts at offset
    // 16.
    std::string header = kSignature;
    header.push_back(static_cast<char>(versionCommand));
    header.push_back(static_cast<char>(familyTransport));
    header.push_back(static_cast<char>(length >> 8 & 0xFF));
    header.push_back(static_cast<char>(length & 0xFF));
    return header + body;
}

// The honest form: the length field is the size of the body, TLVs included, so kV4Addresses + kTlv
// declares 19 bytes.
std::string Header(std::uint8_t versionCommand, std::uint8_t familyTransport, const std::string& body) {
    return Header(versionCommand, familyTransport, body.size(), body);
}

// 198.51.100.7:51000 to 192.0.2.1:80.
const std::string kV4Addresses("\xC6\x33\x64\x07\xC0\x00\x02\x01\xC7\x38\x00\x50", 12);
// [2001:db8::7]:443 to [2001:db8::1]:8443.
const std::string kV6Addresses = std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x07" +
                                 std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01" +
                                 std::string("\x01\xbb\x20\xfb", 4);
// A TLV haproxy may add (PP2_TYPE_UNIQUE_ID, 4 bytes).
const std::string kTlv("\x05\x00\x04"
                       "abcd",
                       7);

// A row without a client must still parse to kDone with its bytes consumed; only the source stays
// empty. That holds for LOCAL even when addresses follow it.
TEST(ProxyHeader, ReadsWhatAProxySends) {
    const struct {
        std::string name;
        std::string header;
        std::optional<std::string> client; // "address port"
    } rows[] = {
        {"TCP over IPv4", Header(0x21, 0x11, kV4Addresses), "198.51.100.7 51000"},
        {"UDP over IPv4", Header(0x21, 0x12, kV4Addresses), "198.51.100.7 51000"},
        {"TCP over IPv6", Header(0x21, 0x21, kV6Addresses), "2001:db8::7 443"},
        {"with a TLV", Header(0x21, 0x11, kV4Addresses + kTlv), "198.51.100.7 51000"},
        {"LOCAL (a health check)", Header(0x20, 0x00, ""), std::nullopt},
        {"LOCAL with addresses", Header(0x20, 0x11, kV4Addresses), std::nullopt},
        {"UNIX", Header(0x21, 0x31, std::string(216, 'u')), std::nullopt},
        {"unspecified", Header(0x21, 0x00, ""), std::nullopt},
        {"unspecified transport", Header(0x21, 0x10, kV4Addresses), std::nullopt},
    };
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const auto& row : rows) {
        // Size 0 is included: no data at all also asks for more and is not an error.
        SCOPED_TRACE(row.name);
        // Every piece short of the whole header asks for more, and never for more than the header is.
        for (std::size_t size = 0; size < row.header.size(); ++size) {
            // The needed field is a total counted from the first byte, not the number of bytes
            // still missing. For the 28-byte IPv4 header, a piece of 20 bytes must give 21 to 28.
            // A value not above the size at hand would leave a reading caller without progress,
            // and one above the header's size would make it wait for bytes that belong to the
            // request.
            const ProxyHeaderParse part = ParseProxyHeader(std::string_view(row.header).substr(0, size));
            ASSERT_EQ(part.state, State::kNeedMore) << size;
            ASSERT_GT(part.needed, size);
            ASSERT_LE(part.needed, row.header.size());
        }
        // The request behind the header shows that parsing stops at the header's end: 28 bytes
        // consumed for plain IPv4, 35 with the TLV. The joined string is a temporary that ends
        // with this statement, so nothing read from the result below may point into it.
        const ProxyHeaderParse whole = ParseProxyHeader(row.header + request);
        ASSERT_EQ(whole.state, State::kDone);
        EXPECT_EQ(whole.consumed, row.header.size());
        // An ASSERT, since the comparison below dereferences row.client and relies on both being
        // present together.
        ASSERT_EQ(whole.source.has_value(), row.client.has_value());
        if (whole.source) {
            EXPECT_EQ(IpAddressText(whole.source->address) + " " + std::to_string(whole.source->port), *row.client);
        }
    }
}

// The refusals come as early as the bytes allow. A lone "G" or a signature broken at its eighth
// byte is refused before the 16 fixed bytes are there, and the two lengths over the limit are
// refused with only 12 bytes of body at hand. The row one past the limit declares
// kProxyHeaderLimit - 15, which with the 16 fixed bytes makes the limit plus one.
TEST(ProxyHeader, RefusesWhatIsNotAHeaderOrLies) {
    const struct {
        std::string name;
        std::string data;
        std::string_view error; // empty: waits for more (the header time-out ends the connection)
    } rows[] = {
        {"a plain request", "GET / HTTP/1.1\r\n", "no PROXY protocol version 2 header"},
        {"its first byte", "G", "no PROXY protocol version 2 header"},
        {"the text form of version 1", "PROXY TCP4 198.51.100.7 192.0.2.1 51000 80\r\n",
         "no PROXY protocol version 2 header"},
        {"a signature that breaks off", kSignature.substr(0, 7) + "X", "no PROXY protocol version 2 header"},
        {"version 1 in the binary form", Header(0x11, 0x11, kV4Addresses), "a version other than 2"},
        {"version 3", Header(0x31, 0x11, kV4Addresses), "a version other than 2"},
        {"an unknown command", Header(0x22, 0x11, kV4Addresses), "unknown command"},
        {"an unknown family", Header(0x21, 0x41, kV4Addresses), "unknown address family"},
        {"an unknown transport", Header(0x21, 0x13, kV4Addresses), "unknown address family"},
        {"IPv4 addresses in a length too short", Header(0x21, 0x11, 11, kV4Addresses), "too short"},
        {"IPv6 addresses in the IPv4 length", Header(0x21, 0x21, kV4Addresses), "too short"},
        {"UNIX addresses cut short", Header(0x21, 0x31, std::string(100, 'u')), "too short"},
        {"a zero length for PROXY", Header(0x21, 0x11, 0, ""), "too short"},
        {"the longest length field", Header(0x21, 0x11, 0xFFFF, kV4Addresses), "longer than the server reads"},
        {"one byte past the limit", Header(0x21, 0x11, kProxyHeaderLimit - 15, kV4Addresses),
         "longer than the server reads"},
        {"a length past the bytes sent", Header(0x21, 0x11, 500, kV4Addresses), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ProxyHeaderParse parse = ParseProxyHeader(row.data);
        // The empty error needs its own branch: searching for an empty string succeeds in any
        // text, so the check below would say nothing about it. The row holds 28 bytes and declares
        // 500 of body, so the total needed is 516, not the 488 missing.
        if (row.error.empty()) {
            EXPECT_EQ(parse.state, State::kNeedMore);
            EXPECT_EQ(parse.needed, 16u + 500u);
            continue;
        }
        EXPECT_EQ(parse.state, State::kInvalid);
        EXPECT_NE(parse.error.find(row.error), std::string_view::npos) << parse.error;
    }
    // The limit itself is read.
    const std::string longest = Header(0x21, 0x11, kV4Addresses + std::string(kProxyHeaderLimit - 16 - 12, '\0'));
    // 16 fixed bytes, 12 of addresses and the zero fill add up to exactly kProxyHeaderLimit, the
    // other side of the row that is one byte past it.
    EXPECT_EQ(ParseProxyHeader(longest).state, State::kDone);
}

} // namespace
} // namespace blockpage::server
