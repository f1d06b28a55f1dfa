// The server's HTTP front end on Boost.Beast: listeners, the registry of connections (connection.h) and their
// time-outs, threads, and a graceful stop. It knows no feature, verdict or module: each request goes to the
// responder it was given, and its answer gets the headers every answer carries.
#pragma once

#include "server/http/address_share.h"
#include "server/http/answer_pool.h"
#include "server/http/descriptor_reserve.h"
#include "server/http/front_end_options.h"
#include "server/http/server_limits.h"
#include "server/http/session.h"
#include "server/http/stream_session.h"
#include "server/request_answer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#if BLOCKPAGE_TLS
#include <boost/asio/ssl/context.hpp>
#endif

namespace blockpage::server {

namespace tls {
class TlsContext;
}

class Connection;

// Each thread runs an I/O context of its own, accepts on every listening socket itself, and serves the connections it
// accepted to their end: threads share no queue and take no lock per request; only the caps' counts are shared.
class HttpServer {
public:
    HttpServer(const Responder& responder, ServerLimits limits, unsigned threads, FrontEndOperations operations = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Makes the session of a connection accepted by a listener, on the thread of the answer pool given.
    using SessionFactory = std::function<std::shared_ptr<Session>(HttpServer&, AnswerPool&, Accepted&&)>;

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
    friend class Connection;
    friend class Session;
    friend class StreamSession;
#if BLOCKPAGE_TLS
    struct TlsListener {
        tls::TlsContext* settings = nullptr;
        std::unique_ptr<boost::asio::ssl::context> context; // the settings' OpenSSL context, one more owner
    };
#endif
    // What every thread's acceptor of one listening socket shares.
    struct Listener {
        SessionFactory sessions; // empty for HTTP
        ListenerOptions options;
#if BLOCKPAGE_TLS
        TlsListener tls; // no settings for a plain listener
#endif
        // A listener with a cap of its own: its connections open (and accepts under way), and each client
        // address's share of them.
        std::atomic<std::size_t> open{0};
        AddressShare ownShare;
    };
    // One I/O thread: its context, an acceptor on every listening socket, and the connections it accepted,
    // which it alone keeps, sweeps and forgets.
    struct Worker {
        explicit Worker(std::size_t position);
        boost::asio::io_context context;
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
        const std::size_t position;
        AnswerPool answers;
        // By listener; null where this thread does not accept (on Windows only the first thread does).
        std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors;
        std::vector<bool> paused; // by listener: out of descriptors
        // By listener: a connection accepted past its cap, served once a place is given back.
        std::vector<std::optional<Session::Socket>> held;
        // By listener: the peer of the accept under way or of the connection held (accept gives it, so the
        // socket need not be asked).
        std::vector<boost::asio::ip::tcp::endpoint> peers;
        std::atomic<bool> pausedAtCap{false};
        bool retrying = false;   // the retry timer is set, after an accept failed for want of descriptors
        bool recovering = false; // an accept failed, and none has succeeded since
        boost::asio::steady_timer retry;
        boost::asio::steady_timer sweep; // time-outs of the connections
        std::unordered_map<Session*, std::weak_ptr<Session>> connections;
        std::size_t nextWorker = 0; // on Windows: the thread the first one's next accept goes to
        bool stopping = false;
    };
    // A listener from then on: its sockets (one per thread in a SO_REUSEPORT group, or one that every thread
    // accepts on), with its sessions and TLS settings.
    Listening Add(std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors, SessionFactory sessions,
                  tls::TlsContext* tls, ListenerOptions options);
    void Accept(Worker& worker, std::size_t listener);
    void OpenHeld(Worker& worker, std::size_t listener);
    void Open(Worker& worker, std::size_t listener, Session::Socket&& socket,
              const boost::asio::ip::tcp::endpoint& peer);
    void Sweep(Worker& worker);
    void Forget(std::size_t worker, Session* session, std::size_t listener);
    void ResumeAccepting(Worker& worker);
    void RetryAcceptingSoon(Worker& worker);
    void PauseForDescriptors(Worker& worker);
    void StopWorker(Worker& worker);
    void GiveBackMemory(std::chrono::steady_clock::time_point now);
    void Finish();
    // A place under the listener's cap for a connection accepted, and its return.
    std::atomic<std::size_t>& OpenCount(std::size_t listener) noexcept;
    std::size_t Cap(std::size_t listener) const noexcept;
    bool Reserve(std::size_t listener) noexcept;
    void GiveBack(std::size_t listener) noexcept;
    // The share of the listener's connections a client address may hold: the table and the limit.
    std::pair<AddressShare*, std::size_t> ShareOf(std::size_t listener) noexcept;

    const Responder& responder_;
    const ServerLimits limits_;
    const FrontEndOperations operations_;
    std::vector<std::unique_ptr<Worker>> workers_;
    // Stop, signals and reload run on this strand (the first thread's); nothing of a connection does.
    boost::asio::strand<boost::asio::io_context::executor_type> control_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    // The connections open under the server's cap (with accepts under way), the sessions alive, and each client
    // address's share of connections and of TLS handshakes in flight.
    std::atomic<std::size_t> open_{0};
    std::atomic<std::size_t> sessions_{0};
    AddressShare connectionShare_;
    AddressShare handshakeShare_;
    // Since memory was last given back: the most sessions alive at once, and how many closed.
    std::atomic<std::size_t> sessionPeak_{0};
    std::atomic<std::size_t> closedSinceGiveBack_{0};
    std::chrono::steady_clock::time_point lastGiveBack_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> workersRunning_{0}; // the threads that have not yet taken the stop
    std::atomic<bool> finished_{false};
    std::atomic<bool> acceptFailing_{false}; // logged once until an accept succeeds again
    // Given back while accepting waits for descriptors (a reload, the logs and the sanitizers need some).
    DescriptorReserve reserve_{8};
    std::atomic<bool> descriptorsShort_{false}; // the reserve is given back, and every thread paused
    std::function<void()> stopped_;
};

} // namespace blockpage::server
