// The PROXY protocol's version 2 header (haproxy's send-proxy-v2), which a listener marked for it reads before
// the first request of each connection: the address of the client the proxy serves. Every length is checked
// against what the header's family needs and against kProxyHeaderLimit.
#pragma once

#include "server/ops/ip_address.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace blockpage::server {

// The longest header read (16 bytes and what its length field gives): the addresses and the few TLVs a proxy
// adds. A longer one is refused rather than read.
constexpr std::size_t kProxyHeaderLimit = 16 + 1024;
constexpr std::size_t kProxyHeaderFixedBytes = 16;

struct ProxySource {
    IpAddress address;
    std::uint16_t port = 0;
};

struct ProxyHeaderParse {
    enum class State { kNeedMore, kDone, kInvalid };
    State state = State::kNeedMore;
    std::size_t needed = kProxyHeaderFixedBytes; // kNeedMore: the bytes the header has at least
    std::size_t consumed = 0;                    // kDone: the header's bytes; the request follows them
    // kDone: the client for a PROXY command over TCP or UDP, IPv4 or IPv6; none for LOCAL (the proxy's own
    // health check) or an address family that has no IP (UNIX, unspecified).
    std::optional<ProxySource> source;
    std::string_view error; // kInvalid: what is wrong, for the log
};

// Reads the header at the start of data, which holds the bytes received so far.
ProxyHeaderParse ParseProxyHeader(std::string_view data) noexcept;

} // namespace blockpage::server
