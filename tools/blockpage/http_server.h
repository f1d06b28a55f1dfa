// The server's HTTP side on Boost.Beast: listeners, connections with their limits and time-outs, and a
// graceful stop. Every request goes to the responder; its answer gets the headers every answer carries.
#pragma once

#include "block_responder.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace blockpage::tool {

struct ServerLimits {
    std::size_t maxConnections = 10000;
    std::chrono::seconds headerTimeout{10};
    std::chrono::seconds idleTimeout{30};
    bool accessLog = true;
};

class Connection;

// Each thread runs an I/O context of its own, and each connection lives on one of them: threads share no
// queue and take no lock per request.
class HttpServer {
public:
    HttpServer(const BlockResponder& responder, ServerLimits limits, unsigned threads);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens; returns the bound address (the port chosen for port 0). Throws ToolError.
    boost::asio::ip::tcp::endpoint Listen(const boost::asio::ip::tcp::endpoint& endpoint);
    // The executor of the listeners, for timers and signals that must not race a stop.
    boost::asio::strand<boost::asio::io_context::executor_type>& Control() noexcept { return control_; }
    // Accepts on every listener and serves on all threads until a stop has closed every connection.
    void Run();
    // Stops accepting and closes connections waiting for a request; requests in flight are answered, and
    // their connections close after the answer. Calls done once no connection is left.
    void Stop(std::function<void()> done);
    // After Stop: closes every connection left, answered or not.
    void Abort();

private:
    friend class Connection;
    void Accept(std::size_t listener);
    void Forget(Connection* connection);
    void ResumeAccepting();
    void Finish();

    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::size_t nextContext_ = 0;
    const BlockResponder& responder_;
    const ServerLimits limits_;
    // Listeners, the connection count and the registry change only on this strand.
    boost::asio::strand<boost::asio::io_context::executor_type> control_;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
    std::vector<bool> paused_;
    std::unique_ptr<boost::asio::steady_timer> retry_;
    std::unordered_map<Connection*, std::weak_ptr<Connection>> connections_;
    bool stopping_ = false;
    bool acceptFailing_ = false; // logged once until an accept succeeds again
    std::function<void()> stopped_;
};

} // namespace blockpage::tool
