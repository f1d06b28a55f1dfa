// The limits of the HTTP front end that a deployment sets: how many connections, how long a client may take.
#pragma once

#include <chrono>
#include <cstddef>

namespace blockpage::server {

struct ServerLimits {
    std::size_t maxConnections = 10000;
    std::chrono::seconds headerTimeout{10};
    std::chrono::seconds idleTimeout{30};
    // The most connections one client address (after PROXY) may hold under maxConnections, and the most TLS
    // handshakes it may have in flight; a connection past either is closed at once. Trusted proxies' own
    // connections and ICAP listeners' are not counted.
    std::size_t connectionsPerAddress = 1000;
    std::size_t handshakesPerAddress = 64;
    // Each thread binds a socket of its own in a SO_REUSEPORT group, where the system spreads the connections,
    // instead of every thread accepting on one socket (POSIX; sockets handed over are always shared).
    bool reusePort = false;
};

} // namespace blockpage::server
