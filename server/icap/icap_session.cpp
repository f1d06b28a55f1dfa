#include "server/icap/icap_session.h"

#include "server/http/answer_header.h"
#include "server/icap/icap_answer.h"
#include "server/icap/icap_service.h"
#include "server/ops/error_log.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <limits>
#include <optional>
#include <string>

namespace blockpage::server::icap {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kReadBytes = 16 * 1024;
constexpr std::size_t kIdleReadBytes = 512;

// The blocked address of an encapsulated request: its absolute-form target as it is, an origin-form one after
// the Host it names; a CONNECT (a tunnel Squid did not bump) names only its host and port.
std::string BlockedAddress(const HttpRequestHead& http) {
    if (http.method == "CONNECT") {
        std::string_view authority = http.target;
        if (authority.size() > 4 && authority.substr(authority.size() - 4) == ":443") authority.remove_suffix(4);
        return "https://" + std::string(authority) + "/";
    }
    if (!http.target.empty() && http.target.front() != '/') return http.target;
    return "http://" + http.host + (http.target.empty() ? "/" : http.target);
}

} // namespace

HttpServer::SessionFactory IcapService::Sessions() const {
    return [this](HttpServer& server, AnswerPool& answers, Accepted&& accepted) -> std::shared_ptr<Session> {
        return std::make_shared<IcapSession>(server, *this, answers, std::move(accepted));
    };
}

IcapSession::IcapSession(HttpServer& server, const IcapService& service, AnswerPool& answers, Accepted&& accepted)
    : StreamSession(server, std::move(accepted), std::numeric_limits<std::size_t>::max()), service_(service),
      answers_(answers),
      reader_([&responder = service.responder()](std::string_view name) { return responder.HasRoute(name); },
              [&responder = service.responder()](const HttpRequestHead& http) {
                  return responder.TakesForm(BlockedAddress(http));
              }),
      peerText_(peerKnown_ ? IpAddressText(peerAddress_) : std::string("-")) {
    if (ServerMetrics* metrics = server_.Operations().metrics) metrics->Thread(worker_).Opened();
}

IcapSession::~IcapSession() {
    if (ServerMetrics* metrics = server_.Operations().metrics) metrics->Thread(worker_).Closed();
}

void IcapSession::Start() {
    net::dispatch(stream_.get_executor(), [self = Self()] { self->StartPipeline(); });
}

// Over TLS, once the handshake is done.
void IcapSession::Begin() {
    Parse();
}

// From the server's stop: a session waiting for a request closes now, one answering closes after it.
void IcapSession::Stop() {
    net::dispatch(stream_.get_executor(), [self = Self()] {
        self->stopping_ = true;
        if (self->waiting_ && !self->reader_.Begun() && self->buffer_.size() == 0) self->Close();
    });
}

void IcapSession::Abort() {
    net::dispatch(stream_.get_executor(), [self = Self()] {
        self->stopping_ = true;
        self->Close();
    });
}

void IcapSession::Expire() {
    net::dispatch(stream_.get_executor(), [self = Self()] {
        if (self->Expired(Clock::now())) self->Close();
    });
}

void IcapSession::ReadMore() {
    const bool between = !reader_.Begun() && buffer_.size() == 0;
    if (between && stopping_) return Close();
    // A new session (since its pipeline began), and a request under way, have the header time for the whole
    // request; between requests a session waits for the idle time, holding little memory.
    if (between && !first_) {
        if (buffer_.capacity() > kIdleReadBytes) buffer_.shrink_to_fit();
        ExpiresAfter(idleTimeout_);
    }
    waiting_ = true;
    stream_.async_read_some(buffer_.prepare(between ? kIdleReadBytes : kReadBytes),
                            [self = Self(), between](beast::error_code error, std::size_t bytes) {
                                self->waiting_ = false;
                                if (error) return self->Close();
                                self->buffer_.commit(bytes);
                                if (between) self->ExpiresAfter(self->headerTimeout_);
                                self->first_ = false;
                                self->Parse();
                            });
}

// Reads what the buffer holds: the bytes of a request not yet whole stay in it (bounded by the reader).
void IcapSession::Parse() {
    if (buffer_.size() == 0 && !reader_.Begun()) return ReadMore();
    const auto data = buffer_.data();
    std::size_t consumed = 0;
    const RequestReader::Status status =
        reader_.Read(std::string_view(static_cast<const char*>(data.data()), data.size()), consumed);
    buffer_.consume(consumed);
    if (status == RequestReader::Status::kMore) return ReadMore();
    if (status == RequestReader::Status::kContinue) return Continue();
    start_ = Clock::now();
    if (status == RequestReader::Status::kRefused) return Refuse(reader_.refusal());
    Serve(reader_.request());
}

// The client and user of this request: those a trusted ICAP client names (X-Client-IP, X-Client-Username), else
// the peer (in the log) and none. A user that cannot be read is left out, with a line.
void IcapSession::NameClient(const Request* request) {
    requestClient_ = peerText_;
    namedClient_ = false;
    clientTrusted_ = false;
    user_.clear();
    const FrontEndOperations& operations = server_.Operations();
    if (!request || !peerKnown_ || !operations.trustedProxies) return;
    if (const std::optional<IpAddress> client =
            operations.trustedProxies->IcapClient(peerAddress_, request->clientIp)) {
        clientTrusted_ = true;
        if (!(*client == peerAddress_)) {
            requestClient_ = IpAddressText(*client);
            namedClient_ = true;
        }
    }
    if (request->clientUsername.empty() || !operations.trustedProxies->Contains(peerAddress_)) return;
    if (std::optional<std::string> user = DecodeProxyUser(request->clientUsername, operations.userEncoding)) {
        user_ = std::move(*user);
    } else {
        LogRepeatableError("ICAP X-Client-Username fields could not be read",
                           "ICAP X-Client-Username from " + peerText_ + " could not be read as " +
                               std::string(kUserEncodingNames[static_cast<std::size_t>(operations.userEncoding)]) +
                               " (control bytes, over " + std::to_string(kProxyUserLimit) +
                               " bytes, or not that encoding): the request is logged with no user");
    }
}

void IcapSession::Serve(const Request& request) {
    logTarget_.clear();
    logRequest_ = &request;
    NameClient(&request);
    if (request.method == Method::kOptions) {
        // The ISTag of a REQMOD is taken once its answer is made (Answered): one look at the providers a request.
        const std::string istag = MakeIstag(service_.responder().Generation());
        logMethod_ = "OPTIONS";
        logKind_ = "options";
        logStatus_ = 200;
        WriteOptionsAnswer(head_, {request.service, istag, server_.Limits().maxConnections, 3600});
        return Send(false, false);
    }
    logMethod_ = "REQMOD";
    const HttpRequestHead& http = request.http;
    // Kept with the request until its answer is written: the view, and a handler that answers later, read them.
    address_ = BlockedAddress(http);
    target_ = "/" + request.service + (request.query.empty() ? "" : "?" + request.query);
    answer_ = answers_.Take();
    RequestView view;
    // The block answers any method: a blocked form's POST gets the page as its GET would.
    view.method = http.method == "HEAD" ? "HEAD" : "GET";
    view.target = target_;
    view.blockedUrl = address_;
    view.blockedMethod = http.method;
    view.host = http.host;
    view.secFetchDest = http.secFetchDest;
    view.accept = http.accept;
    view.acceptLanguage = http.acceptLanguage;
    view.client = clientTrusted_ ? std::string_view(requestClient_) : std::string_view("-");
    view.user = user_;
    if (peerKnown_ && server_.Operations().trustedProxies &&
        server_.Operations().trustedProxies->Contains(peerAddress_)) {
        // What a trusted ICAP client says of the reason; the responder cleans it.
        view.filterRule = request.filterRule;
        view.filterList = request.filterList;
        view.filterGroup = request.filterGroup;
    }
    view.origin = http.origin;
    view.referrer = http.referrer;
    view.secFetchSite = http.secFetchSite;
    view.cookies.Add(http.cookie);
    view.formBody = request.formBody;
    deferred_ = false;
    view.later = [this] { return Later(); };
    service_.responder().Respond(view, answer_->answer);
    // A handler finishing off this thread: Resume goes on once it has.
    if (deferred_) return ExpiresAfter(idleTimeout_);
    Answered();
}

void IcapSession::Answered() {
    const HttpRequestHead& http = reader_.request().http;
    const std::string istag = MakeIstag(service_.responder().Generation());
    logTarget_ = address_;
    if (answer_->answer.unmodified) {
        logStatus_ = 204;
        answer_->answer.body.clear();
        WriteNoModification(head_, istag);
        return Send(false, false);
    }
    logStatus_ = answer_->answer.status;
    WriteAnswerHeader(answer_->header, answer_->answer, http.version, true);
    const std::size_t bodySize = http.method == "HEAD" ? 0 : answer_->answer.body.size();
    WriteReqmodAnswer(head_, istag, answer_->header, bodySize);
    Send(false, bodySize > 0);
}

// After a preview, the rest of a body a route reads: the client sends it once told to go on.
void IcapSession::Continue() {
    static constexpr std::string_view kContinue = "ICAP/1.0 100 Continue\r\n\r\n";
    net::async_write(stream_, net::const_buffer(kContinue.data(), kContinue.size()),
                     [self = Self()](beast::error_code error, std::size_t) {
                         if (error) return self->Close();
                         self->Parse();
                     });
}

void IcapSession::Refuse(const Refusal& refusal) {
    logMethod_ = "ICAP";
    logKind_ = "error";
    logRequest_ = nullptr;
    NameClient(nullptr);
    logTarget_ = refusal.text;
    logStatus_ = refusal.status;
    WriteRefusal(head_, refusal, MakeIstag(service_.responder().Generation()));
    Send(refusal.close, false);
}

// The ICAP head, and for a body the body straight from where it was composed and the chunk's end.
void IcapSession::Send(bool close, bool body) {
    close_ = close || stopping_;
    ExpiresAfter(idleTimeout_);
    std::array<net::const_buffer, 3> buffers{net::buffer(head_), net::const_buffer(), net::const_buffer()};
    if (body) {
        const oru::string8_t& composed = answer_->answer.body;
        buffers[1] = net::const_buffer(composed.data(), composed.size());
        buffers[2] = net::buffer(kBodyEnd.data(), kBodyEnd.size());
    }
    net::async_write(stream_, buffers,
                     [self = Self()](beast::error_code error, std::size_t) { self->OnWritten(error); });
}

void IcapSession::OnWritten(beast::error_code error) {
    Record();
    answers_.Give(std::move(answer_));
    if (error) return Close();
    if (close_) return Linger();
    reader_.Reset();
    // A next request sent with this one has the header time from now, as a new one has.
    if (buffer_.size() != 0) ExpiresAfter(headerTimeout_);
    Parse();
}

// The answer in the thread's counts and its log buffer, as an HTTP answer is: nothing shared is written.
void IcapSession::Record() {
    const FrontEndOperations& operations = server_.Operations();
    const std::int64_t microseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
    const Answer* answer = answer_ ? &answer_->answer : nullptr;
    const std::string_view kind = answer ? std::string_view(answer->kind) : logKind_;
    if (operations.metrics)
        operations.metrics->Thread(worker_).Response(answer ? answer->feature : std::string_view(), kind, logStatus_,
                                                     microseconds);
    if (!operations.log) return;
    LogRecord record;
    record.time = std::chrono::system_clock::now();
    record.client = requestClient_;
    record.clientPort = namedClient_ ? 0 : clientPort_;
    record.user = user_;
    record.icap = true;
    record.method = logMethod_;
    record.target = logTarget_;
    record.status = logStatus_;
    record.kind = kind;
    if (answer) {
        record.language = answer->language;
        record.reference = answer->reference;
        record.bytes = answer->body.size();
    }
    record.microseconds = microseconds;
    if (logRequest_) {
        record.service = logRequest_->service;
        record.referrer = logRequest_->http.referrer;
        record.userAgent = logRequest_->http.userAgent;
        const HttpRequestHead& http = logRequest_->http;
        // A CONNECT names its host in its target alone.
        record.host = !http.host.empty() || http.method != "CONNECT" ? std::string_view(http.host)
                                                                     : std::string_view(http.target);
        record.tls = logTarget_.starts_with("https://");
    }
    operations.log->Thread(worker_).Add([&](std::string& out) { AppendLogLine(out, operations.logFormat, record); });
}

} // namespace blockpage::server::icap
