// The server's HTTP front end on Boost.Beast: listeners, the registry of connections (connection.h) and their
// time-outs, threads, and a graceful stop. It knows no feature, verdict or module: each request goes to the
// responder it was given, and its answer gets the headers every answer carries.
#pragma once

#include "server/http/descriptor_reserve.h"
#include "server/http/front_end_options.h"
#include "server/http/server_limits.h"
#include "server/http/session.h"
#include "server/request_answer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#if BLOCKPAGE_TLS
#include <boost/asio/ssl/context.hpp>
#endif

namespace blockpage::server {

namespace tls {
class TlsContext;
}

class AnswerPool;
class Connection;

// Each thread runs an I/O context of its own, and each connection lives on one of them: threads share no
// queue and take no lock per request.
class HttpServer {
public:
    HttpServer(const Responder& responder, ServerLimits limits, unsigned threads, FrontEndOperations operations = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Makes the session of a connection accepted by a listener, on the thread of the answer pool given (worker:
    // that thread's position, for its log buffer and its counts).
    using SessionFactory =
        std::function<std::shared_ptr<Session>(HttpServer&, AnswerPool&, Session::Socket&&, std::size_t worker)>;

    struct Listening {
        boost::asio::ip::tcp::endpoint bound; // the port chosen for port 0
        std::string error;                    // "cannot listen on ADDR:PORT: ..." when it failed
    };
    // Binds and listens; the connections are HTTP ones (over TLS with tls, which must outlive the server), or the
    // sessions made by sessions (another front end's, under the same cap, time-outs and stop).
    Listening Listen(const boost::asio::ip::tcp::endpoint& endpoint, SessionFactory sessions = {},
                     tls::TlsContext* tls = nullptr, ListenerOptions options = {});
    // Accepts on a socket that is bound and listening already, handed over by the service manager (POSIX), as
    // Listen does on its own; the server owns the socket from then on, whatever the outcome.
    Listening Adopt(int listeningSocket, SessionFactory sessions = {}, tls::TlsContext* tls = nullptr,
                    ListenerOptions options = {});
    const ServerLimits& Limits() const noexcept { return limits_; }
    // The access log, the metrics and the trusted proxies every front end's answers go to.
    const FrontEndOperations& Operations() const noexcept { return operations_; }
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
    // A listener from then on, with its sessions and TLS settings.
    Listening Add(std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor, SessionFactory sessions,
                  tls::TlsContext* tls, ListenerOptions options);
    friend class Connection;
    friend class Session;
    void Accept(std::size_t listener);
    void Sweep();
    void Forget(Session* session);
    void ResumeAccepting();
    void RetryAcceptingSoon();
    void GiveBackMemory(std::chrono::steady_clock::time_point now);
    void Finish();

    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::unique_ptr<AnswerPool>> answers_; // one per context, used on its thread only
    std::size_t nextContext_ = 0;
    const Responder& responder_;
    const ServerLimits limits_;
    const FrontEndOperations operations_;
    // Listeners, the connection count and the registry change only on this strand.
    boost::asio::strand<boost::asio::io_context::executor_type> control_;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
    std::vector<SessionFactory> sessions_;         // per listener; empty for HTTP
    std::vector<ListenerOptions> listenerOptions_; // per listener, for HTTP
    std::vector<bool> paused_;
#if BLOCKPAGE_TLS
    struct TlsListener {
        tls::TlsContext* settings = nullptr;
        std::unique_ptr<boost::asio::ssl::context> context; // the settings' OpenSSL context, one more owner
    };
    std::vector<TlsListener> tls_; // by listener; no settings for a plain one
#endif
    std::unique_ptr<boost::asio::steady_timer> retry_;
    std::unique_ptr<boost::asio::steady_timer> sweep_; // time-outs of the connections
    std::unordered_map<Session*, std::weak_ptr<Session>> connections_;
    // The sessions of listeners with a cap of their own, and how many each such listener has open; the rest
    // count against the server's cap.
    std::unordered_map<Session*, std::size_t> ownCapped_;
    std::vector<std::size_t> openOwnCapped_;
    bool Full(std::size_t listener) const noexcept;
    // Since memory was last given back: the most connections open at once, and how many closed.
    std::size_t connectionPeak_ = 0;
    std::size_t closedSinceGiveBack_ = 0;
    std::chrono::steady_clock::time_point lastGiveBack_;
    bool stopping_ = false;
    bool finished_ = false;
    bool acceptFailing_ = false; // logged once until an accept succeeds again
    // Given back while accepting waits for descriptors (a reload, the logs and the sanitizers need some).
    DescriptorReserve reserve_{8};
    std::function<void()> stopped_;
};

} // namespace blockpage::server
