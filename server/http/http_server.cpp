#include "server/http/http_server.h"

#include "server/http/answer_pool.h"
#include "server/http/connection.h"
#include "server/http/endpoint_text.h"
#include "server/ops/error_log.h"

#if BLOCKPAGE_TLS
#include "server/tls/tls_context.h"
#endif

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace blockpage::server {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using Socket = Session::Socket;
using Clock = Session::Clock;

namespace {

// How often the connections are looked at for a time-out: each time-out ends within this much after it is due.
constexpr auto kSweepInterval = std::chrono::milliseconds(250);
// Memory is given back once this many connections have closed since it last was and the open ones have fallen to
// half of their peak in that time (after a storm of many at once, or a stream of short ones), at most once per
// interval: a storm that ends over several sweeps is given back in steps, down to the last connection.
constexpr std::size_t kStormConnections = 128;
constexpr auto kGiveBackInterval = std::chrono::seconds(2);
// The answers each thread's pool keeps after a storm (it keeps up to 256 under load).
constexpr std::size_t kAnswersKeptAfterStorm = 1;

// Runs the handlers of a context until it has no work left. A handler that throws ends only itself: what it held
// (its connection, whose socket closes with it) is released, the failure is said in one line, and the rest run on.
void RunHandlers(net::io_context& context) {
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& error) {
            LogRepeatableError(std::string("a connection failed and is closed: ") + error.what());
        } catch (...) {
            LogRepeatableError("a connection failed and is closed");
        }
    }
}

std::vector<std::unique_ptr<net::io_context>> MakeContexts(unsigned threads) {
    std::vector<std::unique_ptr<net::io_context>> contexts;
    for (unsigned i = 0; i < std::max(threads, 1u); ++i)
        contexts.push_back(std::make_unique<net::io_context>(1));
    return contexts;
}

} // namespace

HttpServer::HttpServer(const Responder& responder, ServerLimits limits, unsigned threads, FrontEndOperations operations)
    : contexts_(MakeContexts(threads)), responder_(responder), limits_(limits), operations_(operations),
      control_(net::make_strand(*contexts_.front())) {
    for (auto& context : contexts_) {
        work_.push_back(net::make_work_guard(*context));
        answers_.push_back(std::make_unique<AnswerPool>());
    }
}

HttpServer::~HttpServer() = default;

Session::~Session() { // NOLINT(bugprone-exception-escape)
    net::post(server_.control_, [&server = server_, self = this] { server.Forget(self); });
}

HttpServer::Listening HttpServer::Listen(const tcp::endpoint& endpoint, SessionFactory sessions, tls::TlsContext* tls,
                                         ListenerOptions options) {
    auto acceptor = std::make_unique<tcp::acceptor>(control_);
    beast::error_code error;
    acceptor->open(endpoint.protocol(), error);
#ifdef _WIN32
    // On Windows, address reuse would let another socket bind the same port; this keeps the port to itself.
    using ExclusiveAddressUse = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    if (!error) acceptor->set_option(ExclusiveAddressUse(true), error);
#else
    // A restart binds the port at once, with the connections of the last run still in TIME_WAIT.
    if (!error) acceptor->set_option(net::socket_base::reuse_address(true), error);
#endif
    if (!error && endpoint.address().is_v6()) acceptor->set_option(net::ip::v6_only(true), error);
    if (!error) acceptor->bind(endpoint, error);
    if (!error) acceptor->listen(net::socket_base::max_listen_connections, error);
    if (error) return {{}, "cannot listen on " + EndpointText(endpoint) + ": " + error.message()};
    return Add(std::move(acceptor), std::move(sessions), tls, options);
}

HttpServer::Listening HttpServer::Adopt(int listeningSocket, SessionFactory sessions, tls::TlsContext* tls,
                                        ListenerOptions options) {
#ifdef _WIN32
    (void)listeningSocket;
    (void)options;
    (void)sessions;
    (void)tls;
    return {{}, "sockets are handed over on POSIX systems only"};
#else
    auto acceptor = std::make_unique<tcp::acceptor>(control_);
    beast::error_code error;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const bool v6 = ::getsockname(listeningSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                    address.ss_family == AF_INET6;
    acceptor->assign(v6 ? tcp::v6() : tcp::v4(), listeningSocket, error);
    if (error) {
        ::close(listeningSocket);
        return {{}, "cannot accept on descriptor " + std::to_string(listeningSocket) + ": " + error.message()};
    }
    return Add(std::move(acceptor), std::move(sessions), tls, options);
#endif
}

HttpServer::Listening HttpServer::Add(std::unique_ptr<tcp::acceptor> acceptor, SessionFactory sessions,
                                      tls::TlsContext* tls, ListenerOptions options) {
    beast::error_code error;
    tcp::endpoint bound = acceptor->local_endpoint(error);
    if (error) return {{}, "a listening socket has no address: " + error.message()};
    acceptors_.push_back(std::move(acceptor));
    sessions_.push_back(std::move(sessions));
    listenerOptions_.push_back(options);
#if BLOCKPAGE_TLS
    TlsListener listener;
    if (tls) {
        SSL_CTX_up_ref(tls->Native());
        listener.settings = tls;
        listener.context = std::make_unique<net::ssl::context>(tls->Native());
    }
    tls_.push_back(std::move(listener));
#else
    (void)tls;
#endif
    paused_.push_back(false);
    openOwnCapped_.push_back(0);
    return {bound, {}};
}

void HttpServer::Run() {
    net::dispatch(control_, [this] {
        sweep_ = std::make_unique<net::steady_timer>(control_);
        Sweep();
        for (std::size_t i = 0; i < acceptors_.size(); ++i)
            Accept(i);
    });
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < contexts_.size(); ++i)
        threads.emplace_back([context = contexts_[i].get()] { RunHandlers(*context); });
    RunHandlers(*contexts_.front());
    for (std::thread& thread : threads)
        thread.join();
}

// Every connection is gone after a stop: the threads end once their last handlers have run.
void HttpServer::Finish() {
    finished_ = true;
    if (sweep_) sweep_->cancel();
    if (stopped_) std::exchange(stopped_, nullptr)();
    for (auto& work : work_)
        work.reset();
}

// Closes the connections whose time is over, a few times a second.
void HttpServer::Sweep() {
    sweep_->expires_after(kSweepInterval);
    sweep_->async_wait([this](beast::error_code error) {
        if (error || finished_) return;
        // The access log is written as often as the time-outs are looked at.
        if (operations_.log) operations_.log->Flush();
        const Clock::time_point now = Clock::now();
        for (auto& [pointer, weak] : connections_) {
            if (auto connection = weak.lock(); connection && connection->Expired(now)) connection->Expire();
        }
        if (closedSinceGiveBack_ >= kStormConnections && connections_.size() * 2 <= connectionPeak_ &&
            now - lastGiveBack_ >= kGiveBackInterval) {
            GiveBackMemory(now);
        }
        Sweep();
    });
}

// After a storm of connections each thread's pool lets go of the answers it kept for them, and then the C library
// returns its free pages to the system: glibc never trims the free blocks amid its heaps by itself, so without this
// the memory of 3,000 answers stayed with the process after their connections had gone.
void HttpServer::GiveBackMemory(Clock::time_point now) {
    connectionPeak_ = connections_.size();
    closedSinceGiveBack_ = 0;
    lastGiveBack_ = now;
    auto left = std::make_shared<std::atomic<std::size_t>>(contexts_.size());
    for (std::size_t i = 0; i < contexts_.size(); ++i) { // NOLINT(modernize-loop-convert): two lists, one index
        net::post(*contexts_[i], [pool = answers_[i].get(), left] {
            pool->Shrink(kAnswersKeptAfterStorm);
            if (left->fetch_sub(1) == 1) {
#if defined(__GLIBC__)
                malloc_trim(0);
#endif
            }
        });
    }
}

void HttpServer::Accept(std::size_t listener) {
    const std::size_t worker = nextContext_++ % contexts_.size();
    acceptors_[listener]->async_accept(
        *contexts_[worker], [this, listener, worker](beast::error_code error, Socket socket) {
            if (stopping_) return;
            if (error) {
                if (error == net::error::operation_aborted) return;
                // Out of descriptors or memory for a moment: try again shortly rather
                // than spin.
                if (!acceptFailing_) LogError("accept: " + error.message());
                if (operations_.metrics) operations_.metrics->Thread(worker).Refused(Refusal::kAcceptFailed);
                acceptFailing_ = true;
                paused_[listener] = true;
                if (error == boost::system::errc::too_many_files_open ||
                    error == boost::system::errc::too_many_files_open_in_system) {
                    reserve_.Release();
                }
                RetryAcceptingSoon();
                return;
            }
            acceptFailing_ = false;
            std::shared_ptr<Session> connection;
            if (sessions_[listener]) {
                connection = sessions_[listener](*this, *answers_[worker], std::move(socket), worker);
#if BLOCKPAGE_TLS
            } else if (const TlsListener& tls = tls_[listener]; tls.settings) {
                connection = std::make_shared<Connection>(*this, *answers_[worker],
                                                          ConnectionStream(std::move(socket), *tls.context), worker,
                                                          listenerOptions_[listener], tls.settings->Counters(worker));
#endif
            } else {
                connection = std::make_shared<Connection>(*this, *answers_[worker], ConnectionStream(std::move(socket)),
                                                          worker, listenerOptions_[listener]);
            }
            connections_.emplace(connection.get(), connection);
            if (listenerOptions_[listener].ownCap != 0) {
                ownCapped_.emplace(connection.get(), listener);
                ++openOwnCapped_[listener];
            }
            connectionPeak_ = std::max(connectionPeak_, connections_.size());
            connection->Start();
            // Past the cap, new connections wait in the listen queue until one closes.
            if (Full(listener)) {
                paused_[listener] = true;
            } else {
                Accept(listener);
            }
        });
}

void HttpServer::RetryAcceptingSoon() {
    if (retry_) return;
    retry_ = std::make_unique<net::steady_timer>(control_);
    retry_->expires_after(std::chrono::milliseconds(100));
    retry_->async_wait([this](beast::error_code waitError) {
        retry_.reset();
        if (!waitError) ResumeAccepting();
    });
}

void HttpServer::ResumeAccepting() {
    if (stopping_) return;
    if (!reserve_.Take()) {
        RetryAcceptingSoon();
        return;
    }
    for (std::size_t i = 0; i < acceptors_.size(); ++i) {
        if (paused_[i] && !Full(i)) {
            paused_[i] = false;
            Accept(i);
        }
    }
}

bool HttpServer::Full(std::size_t listener) const noexcept {
    if (const std::size_t cap = listenerOptions_[listener].ownCap; cap != 0) return openOwnCapped_[listener] >= cap;
    return connections_.size() - ownCapped_.size() >= limits_.maxConnections;
}

void HttpServer::Forget(Session* session) {
    connections_.erase(session);
    if (const auto owned = ownCapped_.find(session); owned != ownCapped_.end()) {
        --openOwnCapped_[owned->second];
        ownCapped_.erase(owned);
    }
    ++closedSinceGiveBack_;
    if (stopping_) {
        if (connections_.empty()) Finish();
        return;
    }
    if (!retry_) ResumeAccepting();
}

void HttpServer::Stop(std::function<void()> done) {
    net::dispatch(control_, [this, done = std::move(done)]() mutable {
        stopping_ = true;
        stopped_ = std::move(done);
        if (retry_) retry_->cancel();
        for (auto& acceptor : acceptors_) {
            beast::error_code error;
            acceptor->close(error);
        }
        for (auto& [pointer, weak] : connections_) {
            if (auto connection = weak.lock()) connection->Stop();
        }
        if (connections_.empty()) Finish();
    });
}

void HttpServer::Abort() {
    net::dispatch(control_, [this] {
        for (auto& [pointer, weak] : connections_) {
            if (auto connection = weak.lock()) connection->Abort();
        }
    });
}

} // namespace blockpage::server
