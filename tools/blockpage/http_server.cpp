/*
 * Serves block pages over HTTP/1 with Boost.Beast, on one io_context per thread. The listeners,
 * the connection table and the pause and retry state are used on the control_ strand, while a
 * Connection works on the context its socket was accepted for. A connection reads a request, asks
 * the responder for an answer, writes it, and then reads again or lingers and closes. Pending
 * handlers keep a connection alive; when the last one is gone, its destructor reports to the
 * strand, which may let waiting clients in or complete a stop. Listen comes before Run, and Run
 * returns after a Stop once the connections have gone.
 */
#include "http_server.h"

#include "access_log.h"
#include "tool_error.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

namespace blockpage::tool {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kTargetLimit = 64 * 1024;
// Checked against FieldBytes after the header is parsed, since the parser itself knows only the
// combined limit.
constexpr std::size_t kHeaderFieldsLimit = 16 * 1024;
// The request line and the fields together; what is over either part alone is found once they are read.
constexpr std::size_t kHeaderLimit = kTargetLimit + kHeaderFieldsLimit + 64;
constexpr std::size_t kBodyLimit = 64 * 1024;
constexpr std::size_t kLingerBytes = 1024 * 1024;
// Size of the read a kept-alive connection waits on, so that an idle client ties up little buffer
// space.
constexpr std::size_t kIdleReadBytes = 512;
constexpr auto kLingerTime = std::chrono::seconds(2);

// Lets a page use inline styles and data: images and nothing else, so scripts, frames and outside
// resources stay blocked by the browser.
constexpr const char* kSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'";

std::string EndpointText(const tcp::endpoint& endpoint) {
    const std::string address = endpoint.address().to_string();
    return (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(endpoint.port());
}

// The view points into the request and is valid only as long as the request is. A missing field
// and an empty one both give an empty view.
std::string_view Field(const http::request<http::string_body>& request, http::field field) {
    const auto found = request.find(field);
    return found == request.end() ? std::string_view() : std::string_view(found->value().data(), found->value().size());
}

std::string_view Field(const http::request<http::string_body>& request, std::string_view name) {
    const auto found = request.find(beast::string_view(name.data(), name.size()));
    return found == request.end() ? std::string_view() : std::string_view(found->value().data(), found->value().size());
}

} // namespace

// One client connection. Its state has no lock because its handlers run on the stream's executor,
// whose context is run by a single thread; calls from the server get there through dispatch. Each
// handler holds a shared_ptr to the connection, so it is destroyed when no operation is pending.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(HttpServer& server, tcp::socket&& socket) : server_(server), stream_(std::move(socket)) {
        beast::error_code error;
        const tcp::endpoint peer = stream_.socket().remote_endpoint(error);
        // The peer may already be gone here; the access log then shows "-". The text is kept
        // because the address cannot be asked for once the socket is closed.
        peer_ = error ? std::string("-") : EndpointText(peer);
        stream_.socket().set_option(tcp::no_delay(true), error);
    }
    ~Connection() {
        // Posted because this may run on another thread than the control strand, which owns the
        // table. By then the object is gone, so the pointer serves only as a key and must not be
        // dereferenced.
        net::post(server_.control_, [&server = server_, self = this] { server.Forget(self); });
    }

    void Start() {
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadRequest(); });
    }

    // From the server's stop: a connection waiting for a request closes now, one answering closes after it.
    void Stop() {
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
            self->stopping_ = true;
            if (self->waiting_) {
                beast::error_code error;
                self->stream_.socket().shutdown(tcp::socket::shutdown_both, error);
                self->stream_.socket().close(error);
            }
        });
    }

    // Closes even in the middle of an answer, unlike Stop. The pending operation then ends with an
    // error and lets go of the connection.
    void Abort() {
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
            self->stopping_ = true;
            self->Close();
        });
    }

private:
    void ReadRequest() {
        if (stopping_) return Close();
        // A Beast parser handles a single message, so each request gets a new one. This also ends
        // the life of all views into the previous request.
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        // From here until OnHeader, Stop may close the socket, since no request has been taken on
        // yet.
        waiting_ = true;
        // Pipelined bytes left in the buffer already belong to the next request, so the idle wait
        // is skipped for them. The first request skips it too and has to arrive within the header
        // timeout.
        if (buffer_.size() == 0 && !first_) {
            // A keep-alive connection may wait for its next request for the idle time, holding little memory.
            buffer_.shrink_to_fit();
            stream_.expires_after(server_.limits_.idleTimeout);
            stream_.async_read_some(buffer_.prepare(kIdleReadBytes),
                                    [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
                                        if (error) return self->Close();
                                        self->buffer_.commit(bytes);
                                        self->ReadHeader();
                                    });
            return;
        }
        ReadHeader();
    }

    void ReadHeader() {
        first_ = false;
        // Replaces the idle timeout once the first bytes are in: a client may be quiet for long
        // between requests but must then send the header promptly.
        stream_.expires_after(server_.limits_.headerTimeout);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnHeader(error); });
    }

    void OnHeader(beast::error_code error) {
        waiting_ = false;
        // The logged time starts when the header has been read, so it covers a body, the answer
        // and its writing but not the wait for the request.
        start_ = std::chrono::steady_clock::now();
        // Over the limit before the request line was whole: the target is too long; after it, the fields.
        if (error == http::error::header_limit) return Fail(parser_->get().target().empty() ? 414 : 431);
        if (error == http::error::body_limit) return Fail(413);
        if (error) {
            // A request the parser refused gets an answer; a closed, timed-out or stopped connection none.
            const bool malformed = error.category() == beast::error_code(http::error::bad_target).category() &&
                                   error != http::error::end_of_stream && error != http::error::partial_message;
            return malformed ? Fail(400) : Close();
        }
        const auto& request = parser_->get();
        // The combined limit lets one part exceed its own share: a target of 70000 bytes with few
        // fields passes the parser but is over 65536. The status is only noted here, so that the
        // body is still read off and the connection can stay usable.
        if (request.target().size() > kTargetLimit)
            pending_ = 414;
        else if (FieldBytes() > kHeaderFieldsLimit)
            pending_ = 431;
        if (parser_->is_done()) return Handle();
        // A body is read and dropped; beyond the limit the connection closes.
        stream_.expires_after(server_.limits_.headerTimeout);
        // A chunked body does not announce its size, so its limit can be hit here even though the
        // header was accepted.
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code bodyError, std::size_t) {
                             if (bodyError == http::error::body_limit) return self->Fail(413);
                             if (bodyError) return self->Close();
                             self->Handle();
                         });
    }

    // The 4 stands for the colon, the space and the line end, so "Host: example.com" counts 4 + 11
    // + 4 = 19 bytes.
    std::size_t FieldBytes() const {
        std::size_t bytes = 0;
        for (const auto& field : parser_->get())
            bytes += field.name_string().size() + field.value().size() + 4;
        return bytes;
    }

    // The views handed to the responder point into parser_, which stays in place until the next
    // ReadRequest.
    void Handle() {
        const auto& request = parser_->get();
        const std::string_view method(request.method_string().data(), request.method_string().size());
        const std::string_view target(request.target().data(), request.target().size());
        Answer answer;
        if (pending_) {
            answer = BlockResponder::Error(pending_,
                                           pending_ == 414 ? "request target too long" : "header fields too large");
        } else {
            RequestView view;
            view.method = method;
            view.target = target;
            view.host = Field(request, http::field::host);
            view.secFetchDest = Field(request, "Sec-Fetch-Dest");
            view.accept = Field(request, http::field::accept);
            view.acceptLanguage = Field(request, http::field::accept_language);
            answer = server_.responder_.Respond(view);
        }
        // Cleared so that the error does not carry over to the next request on this connection.
        pending_ = 0;
        // A stop that arrived while the request was being read turns keep-alive off, so the client
        // is told and the connection ends after this answer.
        Write(std::move(answer), request.version(), request.keep_alive() && !stopping_, method == "HEAD");
    }

    // An answer to a request that cannot be read on: the connection closes after it.
    void Fail(unsigned status) {
        const char* text = status == 414   ? "request target too long"
                           : status == 431 ? "header fields too large"
                           : status == 413 ? "request body too large"
                                           : "bad request";
        // Version 11 is Beast's form of HTTP/1.1; the request may be too broken to take a version
        // from.
        Write(BlockResponder::Error(status, text), 11, false, false);
    }

    // Fills response_ and starts the write. The message is a member because async_write needs it
    // to stay alive until OnWritten.
    void Write(Answer answer, unsigned version, bool keepAlive, bool head) {
        response_.emplace();
        auto& response = *response_;
        response.version(version == 10 ? 10 : 11);
        response.result(answer.status);
        response.set(http::field::content_type, answer.contentType);
        response.set(http::field::cache_control, "no-store");
        response.set("X-Content-Type-Options", "nosniff");
        response.set("Referrer-Policy", "no-referrer");
        response.set("Content-Security-Policy", kSecurityPolicy);
        response.set(http::field::vary, "Accept-Language, Accept, Sec-Fetch-Dest");
        if (!answer.language.empty()) response.set(http::field::content_language, answer.language);
        if (answer.allowHeader) response.set(http::field::allow, "GET, HEAD");
        // Set from the full body, before the body is moved away. For HEAD the length stays while
        // the body is left out: a page of 5000 bytes is announced as 5000 and none are sent.
        response.content_length(answer.body.size());
        // Must follow the version, as the Connection field this needs differs between HTTP/1.0 and
        // 1.1.
        response.keep_alive(keepAlive);
        // Copies what the log needs, because the Answer is gone when the write completes.
        record_ = {answer.status, answer.kind, answer.language, answer.body.size()};
        if (!head) response.body() = std::move(answer.body);
        keepAlive_ = keepAlive;
        stream_.expires_after(server_.limits_.idleTimeout);
        http::async_write(stream_, response, [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->OnWritten(error);
        });
    }

    void OnWritten(beast::error_code error) {
        // Logs before the error check, so an answer that could not be sent has a line too. The
        // request is still in parser_; ReadRequest below would replace it.
        if (server_.limits_.accessLog) {
            const auto& request = parser_->get();
            AccessRecord record;
            record.peer = peer_;
            record.method = std::string_view(request.method_string().data(), request.method_string().size());
            if (record.method.empty()) record.method = "-";
            record.target = std::string_view(request.target().data(), request.target().size());
            if (record.target.empty()) record.target = "-";
            record.status = record_.status;
            record.kind = record_.kind;
            record.language = record_.language;
            record.bytes = record_.bytes;
            record.microseconds =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_)
                    .count();
            WriteAccessLine(record);
        }
        response_.reset();
        if (error) return Close();
        if (!keepAlive_) return Linger();
        ReadRequest();
    }

    // Closes after the answer, reading (and dropping) what the client still sends for a while, so that
    // closing with unread bytes does not reset the connection before the client has read the answer.
    void Linger() {
        beast::error_code error;
        // Shutting down only the sending side tells the client that the answer is complete while
        // its own data can still be read.
        stream_.socket().shutdown(tcp::socket::shutdown_send, error);
        if (error) return Close();
        lingered_ = 0;
        // Set once for the whole drain and not renewed in DrainSome, so a client that keeps
        // trickling data is cut off after two seconds.
        stream_.expires_after(kLingerTime);
        DrainSome();
    }

    void DrainSome() {
        // Empties the buffer before each read, so it does not grow however much the client sends.
        buffer_.consume(buffer_.size());
        stream_.async_read_some(buffer_.prepare(4096),
                                [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
                                    self->buffer_.commit(bytes);
                                    self->lingered_ += bytes;
                                    // The client closing, the timeout and more than 1 MiB of
                                    // leftover data all end the drain here.
                                    if (error || self->lingered_ > kLingerBytes) return self->Close();
                                    self->DrainSome();
                                });
    }

    void Close() {
        beast::error_code error;
        stream_.socket().close(error);
    }

    // The answer's details, held from Write until OnWritten has logged them.
    struct Logged {
        unsigned status = 0;
        std::string_view kind;
        std::string language;
        std::size_t bytes = 0;
    };

    HttpServer& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> response_;
    std::string peer_;
    std::chrono::steady_clock::time_point start_;
    Logged record_;
    // Status noted by OnHeader for a request that is too large but readable; 0 means there is
    // none.
    unsigned pending_ = 0;
    bool first_ = true;
    bool waiting_ = false;
    bool stopping_ = false;
    bool keepAlive_ = false;
    std::size_t lingered_ = 0;
};

namespace {

// At least one context even for 0 threads. The hint of 1 tells Asio that a single thread will run
// each context, which Run must respect.
std::vector<std::unique_ptr<net::io_context>> MakeContexts(unsigned threads) {
    std::vector<std::unique_ptr<net::io_context>> contexts;
    for (unsigned i = 0; i < std::max(threads, 1u); ++i)
        contexts.push_back(std::make_unique<net::io_context>(1));
    return contexts;
}

} // namespace

// The work guards keep the contexts running while they have nothing to do; Finish releases them.
// The control strand sits on the first context, so its handlers run on the thread that calls Run.
HttpServer::HttpServer(const BlockResponder& responder, ServerLimits limits, unsigned threads)
    : contexts_(MakeContexts(threads)), responder_(responder), limits_(limits),
      control_(net::make_strand(*contexts_.front())) {
    for (auto& context : contexts_)
        work_.push_back(net::make_work_guard(*context));
}

HttpServer::~HttpServer() = default;

// Opens a listener but accepts nothing until Run. Returns the address actually bound, which tells
// the caller the port when it asked for port 0.
tcp::endpoint HttpServer::Listen(const tcp::endpoint& endpoint) {
    auto acceptor = std::make_unique<tcp::acceptor>(control_);
    beast::error_code error;
    acceptor->open(endpoint.protocol(), error);
    if (!error) acceptor->set_option(net::socket_base::reuse_address(true), error);
    // Keeps an IPv6 listener from claiming IPv4 as well, so both can be opened on the same port.
    if (!error && endpoint.address().is_v6()) acceptor->set_option(net::ip::v6_only(true), error);
    if (!error) acceptor->bind(endpoint, error);
    if (!error) acceptor->listen(net::socket_base::max_listen_connections, error);
    if (error) ThrowFailure("cannot listen on " + EndpointText(endpoint) + ": " + error.message());
    const tcp::endpoint bound = acceptor->local_endpoint(error);
    acceptors_.push_back(std::move(acceptor));
    // Grows in step with acceptors_; the same index names a listener in both.
    paused_.push_back(false);
    return bound;
}

// Blocks the calling thread, which runs the first context itself; four contexts therefore mean
// three extra threads. Only listeners added before this call are started.
void HttpServer::Run() {
    net::dispatch(control_, [this] {
        for (std::size_t i = 0; i < acceptors_.size(); ++i)
            Accept(i);
    });
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < contexts_.size(); ++i)
        threads.emplace_back([context = contexts_[i].get()] { context->run(); });
    contexts_.front()->run();
    for (std::thread& thread : threads)
        thread.join();
}

// Every connection is gone after a stop: the threads end once their last handlers have run.
void HttpServer::Finish() {
    // The exchange empties the callback before calling it, so it runs once even if Finish is
    // reached again.
    if (stopped_) std::exchange(stopped_, nullptr)();
    for (auto& work : work_)
        work.reset();
}

// Starts a single accept; the handler starts the next one or marks the listener as paused.
// Successive accepts take the contexts in turn, so with three contexts the fourth connection
// shares a thread with the first.
void HttpServer::Accept(std::size_t listener) {
    acceptors_[listener]->async_accept(
        *contexts_[nextContext_++ % contexts_.size()], [this, listener](beast::error_code error, tcp::socket socket) {
            if (stopping_) return;
            if (error) {
                if (error == net::error::operation_aborted) return;
                // Out of descriptors or memory for a moment: try again shortly rather
                // than spin.
                if (!acceptFailing_) std::fprintf(stderr, "blockpage: accept: %s\n", error.message().c_str());
                acceptFailing_ = true;
                paused_[listener] = true;
                // One timer serves all listeners: a second one that fails within the 100 ms is
                // only marked as paused and resumes with the first.
                if (!retry_) {
                    retry_ = std::make_unique<net::steady_timer>(control_);
                    retry_->expires_after(std::chrono::milliseconds(100));
                    retry_->async_wait([this](beast::error_code waitError) {
                        retry_.reset();
                        if (!waitError) ResumeAccepting();
                    });
                }
                return;
            }
            acceptFailing_ = false;
            auto connection = std::make_shared<Connection>(*this, std::move(socket));
            // The table holds weak pointers, so being listed does not keep a connection alive.
            connections_.emplace(connection.get(), connection);
            connection->Start();
            // Past the cap, new connections wait in the listen queue until one closes.
            if (connections_.size() >= limits_.maxConnections) {
                paused_[listener] = true;
            } else {
                Accept(listener);
            }
        });
}

// Restarts only paused listeners, since the others already have an accept pending. Called when a
// connection has gone and when the retry timer fires.
void HttpServer::ResumeAccepting() {
    if (stopping_) return;
    for (std::size_t i = 0; i < acceptors_.size(); ++i) {
        if (paused_[i] && connections_.size() < limits_.maxConnections) {
            paused_[i] = false;
            Accept(i);
        }
    }
}

void HttpServer::Forget(Connection* connection) {
    connections_.erase(connection);
    if (stopping_) {
        // During a stop, the last connection to leave completes it.
        if (connections_.empty()) Finish();
        return;
    }
    // While a retry is pending, its timer does the resuming; resuming here would cut the delay
    // short.
    if (!retry_) ResumeAccepting();
}

// Closes the listeners, lets running answers finish and calls done on the control strand when no
// connection is left. Returns without waiting for any of this when called from another thread.
void HttpServer::Stop(std::function<void()> done) {
    net::dispatch(control_, [this, done = std::move(done)]() mutable {
        stopping_ = true;
        stopped_ = std::move(done);
        // The cancelled wait still runs its handler, which drops the timer without resuming.
        if (retry_) retry_->cancel();
        for (auto& acceptor : acceptors_) {
            beast::error_code error;
            acceptor->close(error);
        }
        for (auto& [pointer, weak] : connections_) {
            // The lock fails for a connection that is already being destroyed; its Forget is then
            // on the way.
            if (auto connection = weak.lock()) connection->Stop();
        }
        // Without connections no Forget will come, so the stop has to be completed here.
        if (connections_.empty()) Finish();
    });
}

// Cuts the open connections off at once, for instance when a Stop takes too long. It leaves the
// listeners alone, so Run ends only if Stop was called as well.
void HttpServer::Abort() {
    net::dispatch(control_, [this] {
        for (auto& [pointer, weak] : connections_) {
            if (auto connection = weak.lock()) connection->Abort();
        }
    });
}

} // namespace blockpage::tool
