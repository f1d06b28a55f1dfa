// The limits of the HTTP front end that a deployment sets: how many connections, how long a client may take.
#pragma once

#include <chrono>
#include <cstddef>

namespace blockpage::server {

struct ServerLimits {
    std::size_t maxConnections = 10000;
    std::chrono::seconds headerTimeout{10};
    std::chrono::seconds idleTimeout{30};
};

} // namespace blockpage::server
