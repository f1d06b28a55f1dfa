/*
 * Works out which address a request came from when proxies stand in between. Range texts are
 * parsed into a base and a prefix counted over 128 bits, so one bytewise comparison serves IPv4
 * and IPv6 alike. Client starts at the connecting peer and steps back through the forwarded
 * entries for as long as the address in hand lies in a configured range. IcapClient takes a single
 * named address on the same condition. With no ranges added, Client returns the peer and
 * IcapClient returns none.
 */
#include "server/ops/trusted_proxies.h"

#include <charconv>

namespace blockpage::server {

namespace {

// Compares the whole bytes of the prefix, then the bits of a partly covered byte. The base is not
// masked, so its bits past the prefix must already be zero, which ParseAddressRange ensures.
bool InRange(const AddressRange& range, const IpAddress& address) noexcept {
    const unsigned whole = range.prefix / 8;
    for (unsigned i = 0; i < whole; ++i) {
        if (address.bytes[i] != range.base.bytes[i]) return false;
    }
    // At prefix 128 nothing is left over, so the byte past the end of the address is not read.
    if (const unsigned rest = range.prefix % 8; rest != 0) {
        const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
        if ((address.bytes[whole] & mask) != range.base.bytes[whole]) return false;
    }
    return true;
}

std::string_view Trim(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// An entry of X-Forwarded-For: an address, "[IPv6]" or "[IPv6]:port", or "IPv4:port" (some proxies add the port).
std::optional<IpAddress> ForwardedAddress(std::string_view entry) noexcept {
    entry = Trim(entry);
    if (!entry.empty() && entry.front() == '[') {
        const std::size_t close = entry.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view after = entry.substr(close + 1);
        if (!after.empty() && after.front() != ':') return std::nullopt;
        return ParseIpAddress(entry.substr(1, close - 1));
    }
    // A single colon can only set off a port, since an IPv6 address has at least two and is passed
    // on whole. The port itself is dropped unchecked.
    if (const std::size_t colon = entry.find(':');
        colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
        entry = entry.substr(0, colon); // IPv4:port
    }
    return ParseIpAddress(entry);
}

} // namespace

AddressRangeParse ParseAddressRange(std::string_view text) {
    const std::size_t slash = text.find('/');
    const std::optional<IpAddress> address = ParseIpAddress(text.substr(0, slash));
    if (!address) return {std::nullopt, "'" + std::string(text.substr(0, 64)) + "' is no IPv4 or IPv6 address range"};
    // An IPv4 address written in IPv6 form, with colons, counts its prefix over 128 bits and not
    // 32.
    const bool v4 = address->IsV4() && text.substr(0, slash).find(':') == std::string_view::npos;
    const unsigned width = v4 ? 32 : 128;
    unsigned prefix = width;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        // The end check refuses trailing text such as "8x"; a number too large for unsigned
        // arrives as an error.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || prefix > width) {
            return {std::nullopt,
                    "'" + std::string(text.substr(0, 64)) + "': the prefix length must be 0-" + std::to_string(width)};
        }
    }
    AddressRange range{*address, prefix + (128 - width)};
    AddressRange cleared = range;
    for (unsigned bit = range.prefix; bit < 128; ++bit)
        cleared.base.bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
    if (!(cleared.base == range.base)) {
        return {std::nullopt, "'" + std::string(text.substr(0, 64)) + "' has address bits set past its prefix (" +
                                  IpAddressText(cleared.base) + "/" + std::to_string(prefix) + " is the range)"};
    }
    return {range, {}};
}

bool TrustedProxies::Contains(const IpAddress& address) const noexcept {
    for (const AddressRange& range : ranges_) {
        if (InRange(range, address)) return true;
    }
    return false;
}

IpAddress TrustedProxies::Client(const IpAddress& peer, std::span<const std::string_view> forwardedFor) const noexcept {
    IpAddress client = peer;
    std::size_t hops = 0;
    // Right to left over the fields, and over each field's comma-separated entries.
    for (std::size_t field = forwardedFor.size(); field-- > 0;) {
        std::string_view rest = forwardedFor[field];
        for (bool more = true; more;) {
            const std::size_t comma = rest.rfind(',');
            more = comma != std::string_view::npos;
            const std::string_view entry = more ? rest.substr(comma + 1) : rest;
            rest = more ? rest.substr(0, comma) : std::string_view();
            if (Trim(entry).empty()) continue; // "a, , b": an empty entry is skipped, as proxies write none
            // Tested before the entry is read, because an entry is worth only as much as the hop
            // that reported it. If all hops are trusted, the leftmost address is returned.
            if (!Contains(client) || hops == kHopLimit) return client;
            const std::optional<IpAddress> address = ForwardedAddress(entry);
            if (!address) return client;
            client = *address;
            ++hops;
        }
    }
    return client;
}

std::optional<IpAddress> TrustedProxies::IcapClient(const IpAddress& peer, std::string_view clientIp) const noexcept {
    if (clientIp.empty() || !Contains(peer)) return std::nullopt;
    return ParseIpAddress(Trim(clientIp));
}

} // namespace blockpage::server
