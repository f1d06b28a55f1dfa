// An address as the server prints it: "127.0.0.1:8080", "[::1]:8080".
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace blockpage::server {

inline std::string EndpointText(const boost::asio::ip::tcp::endpoint& endpoint) {
    const std::string address = endpoint.address().to_string();
    return (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(endpoint.port());
}

} // namespace blockpage::server
