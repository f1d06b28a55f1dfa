#include "server/http/connection.h"

#include "server/http/answer_header.h"
#include "server/http/http_server.h"
#include "server/http/request_limits.h"
#include "server/ops/error_log.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#if BLOCKPAGE_TLS
#include "server/tls/host_name.h"

#include <boost/asio/ssl/error.hpp>
#endif

namespace blockpage::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// The text of an answer to a request refused before it is handled.
const char* RefusalText(unsigned status) noexcept {
    return status == 414   ? "request target too long"
           : status == 431 ? "header fields too large"
           : status == 413 ? "request body too large"
                           : "bad request";
}

constexpr std::size_t kIdleReadBytes = 512;

std::string_view Field(const Request& request, http::field field) {
    const auto found = request.find(field);
    return found == request.end() ? std::string_view() : std::string_view(found->value().data(), found->value().size());
}

std::string_view Field(const Request& request, std::string_view name) {
    const auto found = request.find(beast::string_view(name.data(), name.size()));
    return found == request.end() ? std::string_view() : std::string_view(found->value().data(), found->value().size());
}

// The host a request is for: an absolute-form target's authority, which wins over the Host field (RFC 9112,
// 3.2.2), without its user part; else the Host field.
std::string_view RequestedHost(std::string_view target, std::string_view host) {
    const std::size_t scheme = target.find("://");
    if (target.starts_with('/') || scheme == std::string_view::npos) return host;
    std::string_view authority = target.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return authority;
}

} // namespace

Connection::Connection(HttpServer& server, AnswerPool& answers, Accepted&& accepted)
    : StreamSession(server, std::move(accepted), kReadBufferLimit), answers_(answers) {
    if (listener_.counted && server_.operations_.metrics) server_.operations_.metrics->Thread(worker_).Opened();
}

Connection::~Connection() {
    if (listener_.counted && server_.operations_.metrics) server_.operations_.metrics->Thread(worker_).Closed();
}

void Connection::Start() {
    net::dispatch(stream_.get_executor(), [self = Self()] { self->StartPipeline(); });
}

void Connection::Begin() {
    ReadRequest();
}

// From the server's stop: a connection waiting for a request closes now, one answering closes after it.
void Connection::Stop() {
    net::dispatch(stream_.get_executor(), [self = Self()] {
        self->stopping_ = true;
        if (self->waiting_) {
            beast::error_code error;
            self->stream_.Tcp().shutdown(tcp::socket::shutdown_both, error);
            self->stream_.Tcp().close(error);
        }
    });
}

void Connection::Abort() {
    net::dispatch(stream_.get_executor(), [self = Self()] {
        self->stopping_ = true;
        self->Close();
    });
}

// Closes the connection if its time is still over on its own thread; the operation under way then fails. One
// that sent no whole request in its time is counted as refused; a keep-alive one that waited long enough is not.
void Connection::Expire() {
    net::dispatch(stream_.get_executor(), [self = Self()] {
        if (!self->Expired(Clock::now())) return;
        ServerMetrics* metrics = self->server_.operations_.metrics;
        if (metrics && self->listener_.counted && (self->first_ || self->reading_))
            metrics->Thread(self->worker_).Refused(Refusal::kTimeout);
        self->Close();
    });
}

void Connection::ReadRequest() {
    if (stopping_) return Close();
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    if (buffer_.size() != 0) {
        // The next request was sent with the last one.
        ExpiresAfter(headerTimeout_);
        return ReadHeader();
    }
    // Waiting for the first byte of a request, the only time a stop closes the connection at once. A new
    // connection has the header time for all of its request; a keep-alive one waits for its next request for
    // the idle time, holding little memory.
    if (!first_) { // a new one's time began with its pipeline
        if (buffer_.capacity() > kIdleReadBytes) buffer_.shrink_to_fit();
        ExpiresAfter(idleTimeout_);
    }
    waiting_ = true;
    stream_.async_read_some(buffer_.prepare(kIdleReadBytes),
                            [self = Self()](beast::error_code error, std::size_t bytes) {
                                self->waiting_ = false;
                                if (error) return self->EndWaiting(error);
                                self->buffer_.commit(bytes);
                                if (!self->first_) self->ExpiresAfter(self->headerTimeout_);
                                self->first_ = false;
                                self->ReadHeader();
                            });
}

void Connection::ReadHeader() {
    reading_ = true;
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = Self()](beast::error_code error, std::size_t) { self->OnHeader(error); });
}

void Connection::OnHeader(beast::error_code error) {
    reading_ = false;
    start_ = Clock::now();
    // Over the limit before the request line was whole: the target is too long; after it, the fields.
    if (error == http::error::header_limit) return Fail(parser_->get().target().empty() ? 414 : 431);
    if (error == http::error::body_limit) return Fail(413);
    if (error) return Malformed(error) ? Fail(400) : Close();
    const auto& request = parser_->get();
    if (request.target().size() > kTargetLimit)
        pending_ = 414;
    else if (FieldBytes() > kHeaderFieldsLimit)
        pending_ = 431;
    if (parser_->is_done()) return Handle();
    ExpiresAfter(headerTimeout_);
    // A client that waits for leave to send its body gets it at once (HTTP/1.1 only).
    if (request.version() >= 11 && beast::iequals(request[http::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        net::async_write(stream_, net::const_buffer(kContinue.data(), kContinue.size()),
                         [self = Self()](beast::error_code writeError, std::size_t) {
                             if (writeError) return self->Close();
                             self->ReadBody();
                         });
        return;
    }
    ReadBody();
}

// A body is read and dropped (a form's kept); beyond its limit the connection closes after a 413.
void Connection::ReadBody() {
    reading_ = true;
    http::async_read(stream_, buffer_, *parser_, [self = Self()](beast::error_code bodyError, std::size_t) {
        self->reading_ = false;
        if (bodyError == http::error::body_limit) return self->Fail(413);
        if (bodyError) return Malformed(bodyError) ? self->Fail(400) : self->Close();
        self->Handle();
    });
}

// A request the parser refused gets an answer; a closed, timed-out or stopped connection none.
bool Connection::Malformed(beast::error_code error) {
    return error.category() == beast::error_code(http::error::bad_target).category() &&
           error != http::error::end_of_stream && error != http::error::partial_message;
}

std::size_t Connection::FieldBytes() const {
    std::size_t bytes = 0;
    for (const auto& field : parser_->get())
        bytes += field.name_string().size() + field.value().size() + 4;
    return bytes;
}

// The answer of this request, from the thread's pool until it is written.
Answer& Connection::TakeAnswer() {
    if (!answer_) answer_ = answers_.Take();
    return answer_->answer;
}

void Connection::Handle() {
    const auto& request = parser_->get();
    const std::string_view method(request.method_string().data(), request.method_string().size());
    const std::string_view target(request.target().data(), request.target().size());
    Answer& answer = TakeAnswer();
    NameClient();
    const bool form = method == "POST" && IsFormContentType(Field(request, http::field::content_type));
    if (pending_) {
        SetTextAnswer(answer, pending_, RefusalText(pending_));
    } else if (const std::size_t hosts = request.count(http::field::host);
               hosts > 1 || (hosts == 0 && request.version() >= 11)) {
        // HTTP/1.1 asks for exactly one Host field; an HTTP/1.0 request may have none.
        SetTextAnswer(answer, 400, hosts ? "bad request: more than one Host field" : "bad request: no Host field");
    } else if (method != "GET" && method != "HEAD" && !form) {
        SetTextAnswer(answer, 405, "method not allowed: GET and HEAD only");
        answer.allowHeader = true;
    } else {
        RequestView view;
        if (stream_.Tls()) view.scheme = "https";
        view.method = method;
        view.target = target;
        view.host = Field(request, http::field::host);
        view.secFetchDest = Field(request, "Sec-Fetch-Dest");
        view.accept = Field(request, http::field::accept);
        view.acceptLanguage = Field(request, http::field::accept_language);
        view.client = requestClient_;
        view.origin = Field(request, http::field::origin);
        view.referrer = Field(request, http::field::referer);
        view.secFetchSite = Field(request, "Sec-Fetch-Site");
        for (auto [field, end] = request.equal_range(http::field::cookie); field != end; ++field)
            view.cookies.Add(std::string_view(field->value().data(), field->value().size()));
#if BLOCKPAGE_TLS
        if (auto* tls = stream_.Tls()) {
            if (const char* name = SSL_get_servername(tls->native_handle(), TLSEXT_NAMETYPE_host_name))
                view.serverName = name;
        }
#endif
        if (form) view.formBody = request.body().bytes;
        deferred_ = false;
        view.later = [this] { return Later(); };
        (listener_.responder ? *listener_.responder : server_.responder_).Respond(view, answer);
        // A handler finishing off this thread: Resume goes on once it has.
        if (deferred_) return ExpiresAfter(server_.limits_.idleTimeout);
    }
    Answered();
}

void Connection::Answered() {
    const auto& request = parser_->get();
    const std::string_view method(request.method_string().data(), request.method_string().size());
    pending_ = 0;
    // While the answer is written the connection holds little else: a read buffer grown for a long request shrinks
    // unless it holds the next one.
    if (buffer_.size() == 0 && buffer_.capacity() > kIdleReadBytes) buffer_.shrink_to_fit();
    readWhole_ = true;
    Write(request.version(), request.keep_alive() && !stopping_, method == "HEAD");
}

// An answer to a request that cannot be read on: the connection closes after it.
void Connection::Fail(unsigned status) {
    SetTextAnswer(TakeAnswer(), status, RefusalText(status));
    readWhole_ = false;
    NameClient();
    // In the version of the request once its request line was read (the target is set with it).
    const auto& request = parser_->get();
    Write(request.target().empty() ? 11 : request.version(), false, false);
}

// The header and the body in one gather write, the body straight from where it was composed.
void Connection::Write(unsigned version, bool keepAlive, bool head) {
    PendingAnswer& pending = *answer_;
    WriteAnswerHeader(pending.header, pending.answer, version, keepAlive);
    keepAlive_ = keepAlive;
    ExpiresAfter(idleTimeout_);
    const oru::string8_t& body = pending.answer.body;
    const std::array<net::const_buffer, 2> buffers{net::buffer(pending.header),
                                                   net::const_buffer(body.data(), head ? 0 : body.size())};
    net::async_write(stream_, buffers,
                     [self = Self()](beast::error_code error, std::size_t) { self->OnWritten(error); });
}

void Connection::OnWritten(beast::error_code error) {
    Record(answer_->answer);
    answers_.Give(std::move(answer_));
    if (error) return Close();
    if (!keepAlive_) {
        // A request read to its end with nothing sent after it leaves nothing to drain: the connection is closed
        // without waiting for the client's end, and the close itself sends the FIN after the answer, as a shutdown
        // of the send side would (bytes that came later would reset it, as they would for nginx's).
        beast::error_code unread;
        if (readWhole_ && !stream_.Tls() && buffer_.size() == 0 && stream_.Tcp().available(unread) == 0 && !unread)
            return Close();
        return Linger();
    }
    ReadRequest();
}

// The answer in the thread's counts and its log buffer: nothing shared is written, nothing waited for.
void Connection::Record(const Answer& answer) {
    if (!listener_.counted) return;
    const FrontEndOperations& operations = server_.operations_;
    const std::int64_t microseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
    if (operations.metrics)
        operations.metrics->Thread(worker_).Response(answer.feature, answer.kind, answer.status, microseconds);
    if (!operations.log) return;
    const auto& request = parser_->get();
    LogRecord record;
    record.time = std::chrono::system_clock::now();
    record.client = requestClient_;
    record.clientPort = requestClientPort_;
    record.target = std::string_view(request.target().data(), request.target().size());
    record.host = RequestedHost(record.target, Field(request, http::field::host));
#if BLOCKPAGE_TLS
    if (auto* tls = stream_.Tls()) {
        record.tls = true;
        // A request that named no host (HTTP/1.0) is for the name the TLS client asked for.
        const char* name = SSL_get_servername(tls->native_handle(), TLSEXT_NAMETYPE_host_name);
        if (record.host.empty() && name) record.host = name;
    }
#endif
    record.method = std::string_view(request.method_string().data(), request.method_string().size());
    record.version = request.version() == 10 ? 10 : 11;
    record.status = answer.status;
    record.kind = answer.kind;
    record.language = answer.language;
    record.reference = answer.reference;
    record.bytes = answer.body.size();
    record.microseconds = microseconds;
    record.referrer = Field(request, http::field::referer);
    record.userAgent = Field(request, http::field::user_agent);
    operations.log->Thread(worker_).Add([&](std::string& out) { AppendLogLine(out, operations.logFormat, record); });
}

// The client of this request as the responder and the log see it: from a trusted proxy, the last hop of
// X-Forwarded-For that is not one (its port unknown); else the peer (or what a trusted proxy's PROXY header named).
void Connection::NameClient() {
    requestClientPort_ = 0;
    if (!peerKnown_) {
        requestClient_ = "-";
        return;
    }
    const TrustedProxies* trusted = server_.operations_.trustedProxies;
    if (trusted && trusted->Contains(client_)) {
        const auto& request = parser_->get();
        forwarded_.clear();
        for (auto [field, end] = request.equal_range("X-Forwarded-For"); field != end; ++field)
            forwarded_.emplace_back(field->value().data(), field->value().size());
        if (!forwarded_.empty()) {
            const IpAddress client = trusted->Client(client_, forwarded_);
            if (!(client == client_)) {
                forwardedText_ = IpAddressText(client);
                requestClient_ = forwardedText_;
                return;
            }
        }
    }
    if (clientText_.empty()) clientText_ = IpAddressText(client_);
    requestClient_ = clientText_;
    requestClientPort_ = clientPort_;
}

} // namespace blockpage::server
