// Who the client is behind proxies the operator trusts (--trusted-proxy CIDR): the X-Forwarded-For chooser, and
// ICAP's X-Client-IP. A request from any other peer keeps its peer address, whatever its headers say.
#pragma once

#include "server/ops/ip_address.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace blockpage::server {

struct AddressRange {
    IpAddress base;      // with the bits past the prefix cleared
    unsigned prefix = 0; // of the 128 bits of the IPv6 (or IPv4-mapped) form
};

// "10.0.0.0/8", "2001:db8::/32", "192.0.2.7" (one address). The error's text otherwise; bits set past the
// prefix ("10.0.0.1/8") are an error, since they show the range is not what was meant.
struct AddressRangeParse {
    std::optional<AddressRange> range;
    std::string error;
};
AddressRangeParse ParseAddressRange(std::string_view text);

class TrustedProxies {
public:
    void Add(const AddressRange& range) { ranges_.push_back(range); }
    bool Empty() const noexcept { return ranges_.empty(); }
    bool Contains(const IpAddress& address) const noexcept;

    // The client of a request that peer sent with these X-Forwarded-For fields (in the order they came): from a
    // trusted peer, the last hop, right to left, that is not a trusted proxy. An entry that is no address
    // ("unknown", garbage) ends the walk: the hop that gave it is the client, since nothing before it can be
    // checked. From any other peer, the peer. At most kHopLimit trusted hops are walked; past them the last one
    // walked is the client.
    IpAddress Client(const IpAddress& peer, std::span<const std::string_view> forwardedFor) const noexcept;
    // The client of an ICAP request that peer sent with this X-Client-IP field (Squid's adaptation_send_client_ip;
    // empty when absent): the address it names, from a trusted peer; none from any other peer, and for a value
    // that is no address (the client is then not known: the peer is a proxy).
    std::optional<IpAddress> IcapClient(const IpAddress& peer, std::string_view clientIp) const noexcept;

    static constexpr std::size_t kHopLimit = 64;

private:
    std::vector<AddressRange> ranges_;
};

} // namespace blockpage::server
