// IP addresses as they come from the network's texts (X-Forwarded-For, --trusted-proxy) and its headers (the
// PROXY protocol): strict parsing, and the RFC 5952 text for the log.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace blockpage::server {

// An IPv4 address is kept as its IPv4-mapped IPv6 form (::ffff:a.b.c.d), so that one comparison covers a peer
// that reached a dual-stack socket and the same peer on an IPv4 one.
struct IpAddress {
    std::array<std::uint8_t, 16> bytes{};

    bool IsV4() const noexcept;
    static IpAddress V4(const std::uint8_t (&octets)[4]) noexcept;
    static IpAddress V6(const std::uint8_t (&octets)[16]) noexcept;
    bool operator==(const IpAddress&) const = default;
};

// "192.0.2.7", "2001:db8::1", "::ffff:192.0.2.7"; nothing else (no port, no brackets, no zone, no leading zero
// in a decimal part, which some parsers would read as octal).
std::optional<IpAddress> ParseIpAddress(std::string_view text) noexcept;

// "192.0.2.7" for an IPv4 (or IPv4-mapped) address, else the RFC 5952 form ("2001:db8::1").
std::string IpAddressText(const IpAddress& address);

} // namespace blockpage::server
