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
#include <cerrno>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#if !defined(_WIN32)
#include <fcntl.h>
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

#if !defined(_WIN32)
// Every thread's acceptor of one listening socket: a descriptor of its own (each acceptor closes its own) for the
// same socket, which each thread's poll set holds.
std::vector<std::unique_ptr<tcp::acceptor>>
Shared(std::unique_ptr<tcp::acceptor> first, const std::vector<net::io_context*>& contexts, beast::error_code& error) {
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    const tcp protocol = first->local_endpoint(error).protocol();
    const int descriptor = first->native_handle();
    acceptors.push_back(std::move(first));
    for (std::size_t i = 1; !error && i < contexts.size(); ++i) {
        const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            error.assign(errno, boost::system::system_category());
            break;
        }
        auto acceptor = std::make_unique<tcp::acceptor>(*contexts[i]);
        acceptor->assign(protocol, copy, error);
        if (error) ::close(copy);
        acceptors.push_back(std::move(acceptor));
    }
    return acceptors;
}
#endif

// A socket bound and listening on endpoint, on context; with reusePort, one of a SO_REUSEPORT group.
std::unique_ptr<tcp::acceptor> Bind(net::io_context& context, const tcp::endpoint& endpoint, bool reusePort,
                                    beast::error_code& error) {
    auto acceptor = std::make_unique<tcp::acceptor>(context);
    acceptor->open(endpoint.protocol(), error);
#ifdef _WIN32
    (void)reusePort;
    // On Windows, address reuse would let another socket bind the same port; this keeps the port to itself.
    using ExclusiveAddressUse = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    if (!error) acceptor->set_option(ExclusiveAddressUse(true), error);
#else
    // A restart binds the port at once, with the connections of the last run still in TIME_WAIT.
    if (!error) acceptor->set_option(net::socket_base::reuse_address(true), error);
    using ReusePort = net::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
    if (!error && reusePort) acceptor->set_option(ReusePort(true), error);
#endif
    if (!error && endpoint.address().is_v6()) acceptor->set_option(net::ip::v6_only(true), error);
    if (!error) acceptor->bind(endpoint, error);
    if (!error) acceptor->listen(net::socket_base::max_listen_connections, error);
    return acceptor;
}

} // namespace

HttpServer::Worker::Worker(std::size_t position_)
    : context(1), work(net::make_work_guard(context)), position(position_), retry(context), sweep(context) {}

HttpServer::HttpServer(const Responder& responder, ServerLimits limits, unsigned threads, FrontEndOperations operations)
    : responder_(responder), limits_(limits), operations_(operations), workers_([threads] {
          std::vector<std::unique_ptr<Worker>> workers;
          for (unsigned i = 0; i < std::max(threads, 1u); ++i)
              workers.push_back(std::make_unique<Worker>(i));
          return workers;
      }()),
      control_(net::make_strand(workers_.front()->context)), workersRunning_(workers_.size()) {}

HttpServer::~HttpServer() = default;

Session::~Session() { // NOLINT(bugprone-exception-escape)
    // Posted, never run here: a session can go while its thread walks the list it is in.
    net::post(server_.workers_[acceptedBy_]->context,
              [&server = server_, self = this, worker = acceptedBy_, listener = listenerIndex_] {
                  server.Forget(worker, self, listener);
              });
}

bool Session::TakeAddressShare(const IpAddress& client) {
    const auto [table, limit] = server_.ShareOf(listenerIndex_);
    if (!table) return true;
    share_ = table->Take(client, limit);
    if (!share_ && server_.operations_.metrics)
        server_.operations_.metrics->Thread(acceptedBy_).Refused(Refusal::kAddressShare);
    return static_cast<bool>(share_);
}

HttpServer::Listening HttpServer::Listen(const tcp::endpoint& endpoint, SessionFactory sessions, tls::TlsContext* tls,
                                         ListenerOptions options) {
    beast::error_code error;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    const auto failed = [&endpoint](const beast::error_code& why) {
        return Listening{{}, "cannot listen on " + EndpointText(endpoint) + ": " + why.message()};
    };
#if !defined(_WIN32)
    if (limits_.reusePort) {
        // The first socket chooses the port for port 0; the others of the group bind the same.
        tcp::endpoint bound = endpoint;
        for (auto& worker : workers_) {
            acceptors.push_back(Bind(worker->context, bound, true, error));
            if (error) return failed(error);
            if (bound.port() == 0) bound = acceptors.back()->local_endpoint(error);
            if (error) return failed(error);
        }
        return Add(std::move(acceptors), std::move(sessions), tls, options);
    }
#endif
    auto first = Bind(workers_.front()->context, endpoint, false, error);
    if (error) return failed(error);
#if defined(_WIN32)
    acceptors.push_back(std::move(first));
#else
    std::vector<net::io_context*> contexts;
    for (auto& worker : workers_)
        contexts.push_back(&worker->context);
    acceptors = Shared(std::move(first), contexts, error);
    if (error) return failed(error);
#endif
    return Add(std::move(acceptors), std::move(sessions), tls, options);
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
    // A socket another process bound cannot join a SO_REUSEPORT group of ours: every thread accepts on it.
    auto acceptor = std::make_unique<tcp::acceptor>(workers_.front()->context);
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
    std::vector<net::io_context*> contexts;
    for (auto& worker : workers_)
        contexts.push_back(&worker->context);
    auto acceptors = Shared(std::move(acceptor), contexts, error);
    if (error) return {{}, "cannot accept on descriptor " + std::to_string(listeningSocket) + ": " + error.message()};
    return Add(std::move(acceptors), std::move(sessions), tls, options);
#endif
}

HttpServer::Listening HttpServer::Add(std::vector<std::unique_ptr<tcp::acceptor>> acceptors, SessionFactory sessions,
                                      tls::TlsContext* tls, ListenerOptions options) {
    beast::error_code error;
    tcp::endpoint bound = acceptors.front()->local_endpoint(error);
    if (error) return {{}, "a listening socket has no address: " + error.message()};
    auto listener = std::make_unique<Listener>();
    listener->sessions = std::move(sessions);
    listener->options = options;
#if BLOCKPAGE_TLS
    if (tls) {
        SSL_CTX_up_ref(tls->Native());
        listener->tls.settings = tls;
        listener->tls.context = std::make_unique<net::ssl::context>(tls->Native());
    }
#else
    (void)tls;
#endif
    listeners_.push_back(std::move(listener));
    for (std::size_t i = 0; i < workers_.size(); ++i) {
        workers_[i]->acceptors.push_back(i < acceptors.size() ? std::move(acceptors[i]) : nullptr);
        workers_[i]->paused.push_back(false);
        workers_[i]->held.emplace_back();
        workers_[i]->peers.emplace_back();
    }
    return {bound, {}};
}

void HttpServer::Run() {
    for (auto& worker : workers_) {
        net::post(worker->context, [this, &worker = *worker] {
            Sweep(worker);
            for (std::size_t i = 0; i < listeners_.size(); ++i)
                Accept(worker, i);
        });
    }
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < workers_.size(); ++i)
        threads.emplace_back([context = &workers_[i]->context] { RunHandlers(*context); });
    RunHandlers(workers_.front()->context);
    for (std::thread& thread : threads)
        thread.join();
}

// Every connection is gone after a stop: the threads end once their last handlers have run.
void HttpServer::Finish() {
    if (finished_.exchange(true)) return;
    net::post(control_, [this] {
        if (stopped_) std::exchange(stopped_, nullptr)();
        for (auto& worker : workers_) {
            net::post(worker->context, [&worker = *worker] {
                worker.sweep.cancel();
                worker.retry.cancel();
                worker.work.reset();
            });
        }
    });
}

// Closes the thread's connections whose time is over, a few times a second.
void HttpServer::Sweep(Worker& worker) {
    worker.sweep.expires_after(kSweepInterval);
    worker.sweep.async_wait([this, &worker](beast::error_code error) {
        if (error || finished_) return;
        const Clock::time_point now = Clock::now();
        for (auto& [pointer, weak] : worker.connections) {
            if (auto connection = weak.lock(); connection && connection->Expired(now)) connection->Expire();
        }
        if (worker.position == 0) {
            // The access log is written as often as the time-outs are looked at.
            if (operations_.log) operations_.log->Flush();
            if (closedSinceGiveBack_ >= kStormConnections && sessions_ * 2 <= sessionPeak_ &&
                now - lastGiveBack_ >= kGiveBackInterval) {
                GiveBackMemory(now);
            }
        }
        Sweep(worker);
    });
}

// After a storm of connections each thread's pool lets go of the answers it kept for them, and then the C library
// returns its free pages to the system: glibc never trims the free blocks amid its heaps by itself, so without this
// the memory of 3,000 answers stayed with the process after their connections had gone.
void HttpServer::GiveBackMemory(Clock::time_point now) {
    sessionPeak_ = sessions_.load();
    closedSinceGiveBack_ = 0;
    lastGiveBack_ = now;
    auto left = std::make_shared<std::atomic<std::size_t>>(workers_.size());
    for (auto& worker : workers_) {
        net::post(worker->context, [pool = &worker->answers, left] {
            pool->Shrink(kAnswersKeptAfterStorm);
            if (left->fetch_sub(1) == 1) {
#if defined(__GLIBC__)
                malloc_trim(0);
#endif
            }
        });
    }
}

std::atomic<std::size_t>& HttpServer::OpenCount(std::size_t listener) noexcept {
    return listeners_[listener]->options.ownCap != 0 ? listeners_[listener]->open : open_;
}

std::size_t HttpServer::Cap(std::size_t listener) const noexcept {
    const std::size_t own = listeners_[listener]->options.ownCap;
    return own != 0 ? own : limits_.maxConnections;
}

bool HttpServer::Reserve(std::size_t listener) noexcept {
    std::atomic<std::size_t>& open = OpenCount(listener);
    const std::size_t cap = Cap(listener);
    std::size_t now = open.load();
    while (now < cap) {
        if (open.compare_exchange_weak(now, now + 1)) return true;
    }
    return false;
}

// A place given back wakes the threads that paused at a cap (each looks again at every listener it paused).
void HttpServer::GiveBack(std::size_t listener) noexcept {
    OpenCount(listener).fetch_sub(1);
    if (stopping_) return;
    for (auto& worker : workers_) {
        if (worker->pausedAtCap.load() && worker->pausedAtCap.exchange(false))
            net::post(worker->context, [this, &worker = *worker] { ResumeAccepting(worker); });
    }
}

std::pair<AddressShare*, std::size_t> HttpServer::ShareOf(std::size_t listener) noexcept {
    Listener& of = *listeners_[listener];
    if (of.options.ownCap != 0) return {&of.ownShare, std::max<std::size_t>(of.options.ownCap / 2, 1)};
    return {&connectionShare_, limits_.connectionsPerAddress};
}

// Past its listener's cap a thread keeps the connection it accepted last, unserved, and stops accepting on that
// listener: new connections wait in the listen queue until one closes, and the one kept is served first.
void HttpServer::Accept(Worker& worker, std::size_t listener) {
    if (worker.stopping || !worker.acceptors[listener] || worker.held[listener]) return;
    if (descriptorsShort_) {
        worker.paused[listener] = true;
        return RetryAcceptingSoon(worker);
    }
#if defined(_WIN32)
    // The first thread accepts for all, in turn (a socket is in one completion port only).
    Worker& target = *workers_[worker.nextWorker++ % workers_.size()];
#else
    Worker& target = worker;
#endif
    worker.acceptors[listener]->async_accept(
        target.context, worker.peers[listener], [this, &worker, listener](beast::error_code error, Socket socket) {
            if (worker.stopping) return;
            if (error) {
                if (error == net::error::operation_aborted) return;
                // Out of descriptors or memory for a moment: this thread tries again shortly rather than spin.
                if (!acceptFailing_.exchange(true)) LogError("accept: " + error.message());
                if (operations_.metrics) operations_.metrics->Thread(worker.position).Refused(Refusal::kAcceptFailed);
                worker.paused[listener] = true;
                worker.recovering = true;
                // Out of descriptors, every thread pauses, so that the reserve given back is left to the rest of
                // the server rather than taken by the next accept.
                if ((error == boost::system::errc::too_many_files_open ||
                     error == boost::system::errc::too_many_files_open_in_system) &&
                    !descriptorsShort_.exchange(true)) {
                    reserve_.Release();
                    for (auto& other : workers_) {
                        if (other.get() != &worker)
                            net::post(other->context, [this, &other = *other] { PauseForDescriptors(other); });
                    }
                }
                RetryAcceptingSoon(worker);
                return;
            }
            // Said again only after this thread, paused for want of descriptors, accepted once more.
            if (worker.recovering) {
                worker.recovering = false;
                acceptFailing_ = false;
            }
            worker.held[listener].emplace(std::move(socket));
            OpenHeld(worker, listener);
        });
}

// Serves the connection the thread holds for the listener if its cap has room, and accepts the next; else waits
// for a place given back.
void HttpServer::OpenHeld(Worker& worker, std::size_t listener) {
    if (!Reserve(listener)) {
        worker.pausedAtCap = true;
        // A place given back before the flag was up woke nobody: look once more.
        if (!Reserve(listener)) return;
    }
    Socket socket = std::move(*worker.held[listener]);
    worker.held[listener].reset();
    const tcp::endpoint peer = worker.peers[listener];
    // The thread of the context the socket was accepted into (another one's, on Windows).
    Worker* target = &worker;
    for (auto& each : workers_) {
        if (&each->context == &socket.get_executor().context()) target = each.get();
    }
    if (target == &worker) {
        Open(worker, listener, std::move(socket), peer);
    } else {
        net::post(target->context, [this, target, listener, socket = std::move(socket), peer]() mutable {
            Open(*target, listener, std::move(socket), peer);
        });
    }
    Accept(worker, listener);
}

// A connection accepted, on its thread from then on; its place under the cap is taken already.
void HttpServer::Open(Worker& worker, std::size_t listener, Socket&& socket, const tcp::endpoint& peer) {
    if (worker.stopping) return GiveBack(listener);
    Listener& of = *listeners_[listener];
#if BLOCKPAGE_TLS
    Accepted accepted{
        of.tls.settings ? ConnectionStream(std::move(socket), *of.tls.context) : ConnectionStream(std::move(socket)),
        worker.position, of.options, peer, of.tls.settings ? &of.tls.settings->Counters(worker.position) : nullptr};
#else
    Accepted accepted{ConnectionStream(std::move(socket)), worker.position, of.options, peer};
#endif
    const std::shared_ptr<Session> connection =
        of.sessions ? of.sessions(*this, worker.answers, std::move(accepted))
                    : std::make_shared<Connection>(*this, worker.answers, std::move(accepted));
    connection->acceptedBy_ = worker.position;
    connection->listenerIndex_ = listener;
    const std::size_t alive = sessions_.fetch_add(1) + 1;
    for (std::size_t peak = sessionPeak_.load(std::memory_order_relaxed);
         alive > peak && !sessionPeak_.compare_exchange_weak(peak, alive);) {
    }
    // A session that went may have left its place to this one before its thread forgot it.
    worker.connections.insert_or_assign(connection.get(), connection);
    connection->Start();
}

void HttpServer::RetryAcceptingSoon(Worker& worker) {
    if (worker.retrying) return;
    worker.retrying = true;
    worker.retry.expires_after(std::chrono::milliseconds(100));
    worker.retry.async_wait([this, &worker](beast::error_code waitError) {
        worker.retrying = false;
        if (!waitError) ResumeAccepting(worker);
    });
}

// Another thread found no descriptor: this one stops its accepts under way and looks again with it.
void HttpServer::PauseForDescriptors(Worker& worker) {
    if (worker.stopping) return;
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
        if (worker.acceptors[i] && !worker.held[i] && !worker.paused[i]) {
            worker.paused[i] = true;
            beast::error_code error;
            worker.acceptors[i]->cancel(error);
        }
    }
    RetryAcceptingSoon(worker);
}

// A thread paused for want of descriptors resumes once the reserve is taken again.
void HttpServer::ResumeAccepting(Worker& worker) {
    if (worker.stopping) return;
    if (std::find(worker.paused.begin(), worker.paused.end(), true) != worker.paused.end()) {
        if (!reserve_.Take()) {
            RetryAcceptingSoon(worker);
            return;
        }
        descriptorsShort_ = false;
    }
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
        if (worker.held[i]) {
            OpenHeld(worker, i);
        } else if (worker.paused[i]) {
            worker.paused[i] = false;
            Accept(worker, i);
        }
    }
}

void HttpServer::Forget(std::size_t worker, Session* session, std::size_t listener) {
    auto& connections = workers_[worker]->connections;
    if (const auto found = connections.find(session); found != connections.end() && found->second.expired())
        connections.erase(found);
    ++closedSinceGiveBack_;
    GiveBack(listener);
    if (sessions_.fetch_sub(1) == 1 && stopping_ && workersRunning_ == 0) Finish();
}

void HttpServer::Stop(std::function<void()> done) {
    net::dispatch(control_, [this, done = std::move(done)]() mutable {
        if (stopping_) return;
        stopped_ = std::move(done);
        stopping_ = true;
        for (auto& worker : workers_)
            net::post(worker->context, [this, &worker = *worker] { StopWorker(worker); });
    });
}

// A thread takes the stop: it accepts no more, and closes its connections waiting for a request.
void HttpServer::StopWorker(Worker& worker) {
    worker.stopping = true;
    worker.retry.cancel();
    for (auto& acceptor : worker.acceptors) {
        beast::error_code error;
        if (acceptor) acceptor->close(error);
    }
    for (auto& held : worker.held)
        held.reset();
    for (auto& [pointer, weak] : worker.connections) {
        if (auto connection = weak.lock()) connection->Stop();
    }
    if (workersRunning_.fetch_sub(1) == 1 && sessions_ == 0) Finish();
}

void HttpServer::Abort() {
    for (auto& worker : workers_) {
        net::post(worker->context, [&worker = *worker] {
            for (auto& [pointer, weak] : worker.connections) {
                if (auto connection = weak.lock()) connection->Abort();
            }
        });
    }
}

} // namespace blockpage::server
