// A connection of any front end the server accepts for (HTTP, ICAP): the server keeps each in its registry,
// closes those whose time is over, and stops them; a session forgets itself when it goes.
#pragma once

#include "server/http/address_share.h"
#include "server/ops/ip_address.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>

namespace blockpage::server {

class HttpServer;

class Session : public std::enable_shared_from_this<Session> {
public:
    using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
    using Clock = std::chrono::steady_clock;

    explicit Session(HttpServer& server) : server_(server) {}
    // Forgets itself on the thread that accepted it; a post that cannot allocate ends the program, since the
    // server would keep a dangling session otherwise.
    virtual ~Session(); // NOLINT(bugprone-exception-escape)
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    virtual void Start() = 0;
    // From the server's stop: a session waiting for a request closes now, one answering closes after it.
    virtual void Stop() = 0;
    // After a stop's grace: closes now.
    virtual void Abort() = 0;
    // Closes the session if its time is still over on its own thread; the operation under way then fails.
    virtual void Expire() = 0;

    // From the server's sweep, on any thread: whether the time given to the operation under way is over.
    bool Expired(Clock::time_point now) const noexcept {
        return deadline_.load(std::memory_order_relaxed) <= now.time_since_epoch().count();
    }

protected:
    // A deadline for what follows, found by the server's sweep: no timer is set or cancelled per request.
    void ExpiresAfter(Clock::duration time) noexcept {
        deadline_.store((Clock::now() + time).time_since_epoch().count(), std::memory_order_relaxed);
    }

    // Counts client in its address's share of the listener's connections, for as long as the session lives:
    // false when the address holds its whole share already (the session should close).
    bool TakeAddressShare(const IpAddress& client);

    HttpServer& server_;

private:
    friend class HttpServer;
    std::atomic<Clock::rep> deadline_{std::numeric_limits<Clock::rep>::max()};
    std::size_t acceptedBy_ = 0; // the thread that accepted it, and its listener
    std::size_t listenerIndex_ = 0;
    AddressShare::Ticket share_;
};

} // namespace blockpage::server
