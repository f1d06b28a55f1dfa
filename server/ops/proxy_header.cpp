/*
 * Parses the binary header from the bytes received so far and keeps nothing between calls, so
 * after kNeedMore the caller passes the data again from its first byte. Checks run from the front,
 * and all of them come before the wait for the addresses, so a bad header is refused early. The
 * result asks for more bytes, gives a reason for refusal, or tells the header's size and, where
 * there is one, the client.
 */
#include "server/ops/proxy_header.h"

#include <algorithm>

namespace blockpage::server {

namespace {

// The explicit length keeps the zero byte in the middle; without it the view would end after the
// first four bytes.
constexpr std::string_view kSignature("\r\n\r\n\0\r\nQUIT\n", 12);

enum Command : std::uint8_t { kLocal = 0, kProxy = 1 };
enum Family : std::uint8_t { kUnspecified = 0, kInet = 1, kInet6 = 2, kUnix = 3 };

ProxyHeaderParse Invalid(std::string_view error) {
    ProxyHeaderParse parse;
    parse.state = ProxyHeaderParse::State::kInvalid;
    parse.error = error;
    return parse;
}

std::uint8_t Byte(std::string_view data, std::size_t at) noexcept {
    return static_cast<std::uint8_t>(data[at]);
}

std::uint16_t Port(std::string_view data, std::size_t at) noexcept {
    // High byte first, as on the network: 0x1F 0x90 gives 8080. The header's length field is read
    // the same way.
    return static_cast<std::uint16_t>(Byte(data, at) << 8 | Byte(data, at + 1));
}

} // namespace

ProxyHeaderParse ParseProxyHeader(std::string_view data) noexcept {
    // What has come of the signature must match, so that a plain request is refused at its first bytes.
    const std::size_t signatureBytes = std::min(data.size(), kSignature.size());
    if (data.substr(0, signatureBytes) != kSignature.substr(0, signatureBytes))
        return Invalid("no PROXY protocol version 2 header");
    // The default result asks for 16 bytes. Past this line bytes 12 to 15 can be read.
    if (data.size() < kProxyHeaderFixedBytes) return {};
    const std::uint8_t versionCommand = Byte(data, 12);
    if (versionCommand >> 4 != 2) return Invalid("a PROXY header of a version other than 2");
    const std::uint8_t command = versionCommand & 0x0F;
    if (command != kLocal && command != kProxy) return Invalid("a PROXY header with an unknown command");
    const std::uint8_t family = Byte(data, 13) >> 4;
    const std::uint8_t transport = Byte(data, 13) & 0x0F;
    const std::size_t length = Port(data, 14);
    const std::size_t total = kProxyHeaderFixedBytes + length;
    // Checked before more data is asked for, so needed never exceeds the limit. The length is at
    // most 65535, so the sum cannot overflow.
    if (total > kProxyHeaderLimit) return Invalid("a PROXY header longer than the server reads");
    if (family > kUnix || transport > 2) return Invalid("a PROXY header with an unknown address family");
    // The addresses of the family must fit in the length given; TLVs may follow them.
    const std::size_t addressBytes = family == kInet ? 12 : family == kInet6 ? 36 : family == kUnix ? 216 : 0;
    // Two addresses and two ports: 4+4+2+2 = 12 for IPv4, 16+16+2+2 = 36 for IPv6. This keeps the
    // fixed offsets read below inside the header. LOCAL is exempt because its addresses are not
    // read.
    if (command == kProxy && length < addressBytes)
        return Invalid("a PROXY header whose length is too short for its addresses");
    if (data.size() < total) {
        ProxyHeaderParse parse;
        parse.needed = total;
        return parse;
    }
    ProxyHeaderParse parse;
    parse.state = ProxyHeaderParse::State::kDone;
    parse.consumed = total;
    if (command == kLocal || transport == 0) return parse;
    if (family == kInet) {
        std::uint8_t octets[4];
        for (std::size_t i = 0; i < 4; ++i)
            octets[i] = Byte(data, 16 + i);
        // The destination address lies between, at 20 to 23, so the source port is at 24; for IPv6
        // it is at 48.
        parse.source = ProxySource{IpAddress::V4(octets), Port(data, 24)};
    } else if (family == kInet6) {
        std::uint8_t octets[16];
        for (std::size_t i = 0; i < 16; ++i)
            octets[i] = Byte(data, 16 + i);
        parse.source = ProxySource{IpAddress::V6(octets), Port(data, 48)};
    }
    return parse;
}

} // namespace blockpage::server
