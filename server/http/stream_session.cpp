#include "server/http/stream_session.h"

#include "server/http/endpoint_text.h"
#include "server/http/http_server.h"
#include "server/ops/error_log.h"
#include "server/ops/proxy_header.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <string_view>

#if BLOCKPAGE_TLS
#include "server/tls/host_name.h"

#include <boost/asio/ssl/error.hpp>
#endif

namespace blockpage::server {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr std::size_t kDrainBytes = 4096;
constexpr std::size_t kIdleReadBytes = 512;
constexpr auto kLingerTime = std::chrono::seconds(2);

IpAddress AddressOf(const net::ip::address& address) {
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        const std::uint8_t octets[4] = {bytes[0], bytes[1], bytes[2], bytes[3]};
        return IpAddress::V4(octets);
    }
    const auto bytes = address.to_v6().to_bytes();
    std::uint8_t octets[16];
    for (std::size_t i = 0; i < 16; ++i)
        octets[i] = bytes[i];
    return IpAddress::V6(octets);
}

} // namespace

StreamSession::StreamSession(HttpServer& server, Accepted&& accepted, std::size_t readLimit)
    : Session(server), stream_(std::move(accepted.stream)), buffer_(readLimit), worker_(accepted.worker),
      listener_(accepted.listener),
      headerTimeout_(listener_.timeout.count() ? listener_.timeout : server.Limits().headerTimeout),
      idleTimeout_(listener_.timeout.count() ? listener_.timeout : server.Limits().idleTimeout) {
    beast::error_code error;
    const tcp::endpoint peer = accepted.peer.port() ? accepted.peer : stream_.Tcp().remote_endpoint(error);
    if (!error) {
        peer_ = peer;
        peerAddress_ = AddressOf(peer.address());
        peerPort_ = peer.port();
        peerKnown_ = true;
    }
    client_ = peerAddress_;
    clientPort_ = peerPort_;
    stream_.Tcp().set_option(tcp::no_delay(true), error);
#if BLOCKPAGE_TLS
    if (stream_.Tls()) {
        // The certificate for a client that names no host is the one of the address it connected to.
        const tcp::endpoint local = stream_.Tcp().local_endpoint(error);
        if (!error) note_.localAddress = local.address().to_string();
        note_.counters = accepted.counters;
    }
#endif
}

// The header time-out begins here, once: a client has it for the PROXY header, the handshake and its first
// request together, however it spends it.
void StreamSession::StartPipeline() {
    ExpiresAfter(headerTimeout_);
    if (listener_.proxyProtocol) return OnProxyBytes();
    if (!Admit()) return;
    AfterProxy();
}

void StreamSession::AfterProxy() {
#if BLOCKPAGE_TLS
    if (stream_.Tls()) return Handshake();
#endif
    Begin();
}

// A trusted proxy's own connections count in no client's share: it speaks for many.
bool StreamSession::Exempt() const {
    const TrustedProxies* trusted = server_.Operations().trustedProxies;
    return !Shared() || !peerKnown_ || (client_ == peerAddress_ && trusted && trusted->Contains(peerAddress_));
}

// The client, once known, counted in its address's share of the listener's connections. Past it the connection
// closes at once, unanswered: a linger would let the address hold its places a while longer.
bool StreamSession::Admit() {
    if (Exempt() || TakeAddressShare(client_)) return true;
    Close();
    return false;
}

// The proxy's header: on a TLS listener read to its last byte only, since the TLS stream reads what follows.
void StreamSession::OnProxyBytes() {
    const auto data = buffer_.cdata();
    const ProxyHeaderParse parse =
        ParseProxyHeader(std::string_view(static_cast<const char*>(data.data()), data.size()));
    if (parse.state == ProxyHeaderParse::State::kInvalid) {
        if (listener_.counted && server_.Operations().metrics)
            server_.Operations().metrics->Thread(worker_).Refused(Refusal::kProxyHeader);
        return Linger();
    }
    if (parse.state == ProxyHeaderParse::State::kNeedMore) {
        if (stopping_) return Close();
        waiting_ = true;
        const std::size_t missing = parse.needed - data.size();
        stream_.Tcp().async_read_some(buffer_.prepare(stream_.Tls() ? missing : std::max(missing, kIdleReadBytes)),
                                      [self = Base()](beast::error_code error, std::size_t bytes) {
                                          self->waiting_ = false;
                                          if (error) return self->Close();
                                          self->buffer_.commit(bytes);
                                          self->OnProxyBytes();
                                      });
        return;
    }
    buffer_.consume(parse.consumed);
    // Only a proxy the operator trusts names the client; from anyone else the header is read and its
    // addresses are not.
    const TrustedProxies* trusted = server_.Operations().trustedProxies;
    if (parse.source && peerKnown_ && trusted && trusted->Contains(peerAddress_)) {
        client_ = parse.source->address;
        clientPort_ = parse.source->port;
    }
    if (!Admit()) return;
    AfterProxy();
}

#if BLOCKPAGE_TLS
void StreamSession::Handshake() {
    // One client address has at most its share of the handshakes in flight: each costs the server far more CPU
    // than the client, and a half-open one holds its buffers until the time-out.
    if (!Exempt()) {
        handshake_ = server_.handshakeShare_.Take(client_, server_.limits_.handshakesPerAddress);
        if (!handshake_) {
            if (server_.Operations().metrics)
                server_.Operations().metrics->Thread(worker_).Refused(Refusal::kAddressShare);
            return Close();
        }
    }
    tls::TlsContext::Attach(stream_.Tls()->native_handle(), &note_);
    stream_.Tls()->async_handshake(net::ssl::stream_base::server,
                                   [self = Base()](beast::error_code error) { self->OnHandshake(error); });
}

// A line for a handshake that fails and for a name that got the address certificate instead of its own, once per
// reason and interval (with the count of the others), so that no client floods the error log.
void StreamSession::OnHandshake(beast::error_code error) {
    handshake_.Release();
    SSL* ssl = stream_.Tls()->native_handle();
    if (!note_.refusedName.empty()) {
        const std::string why(note_.refusedWhy);
        LogRepeatableError("TLS server names get the address certificate: " + why,
                           "TLS server name " + tls::QuotedServerName(note_.refusedName) + " from " + PeerText() +
                               " gets the address certificate: " + why);
        note_.refusedName.clear();
    }
    if (error) {
        const bool timedOut = Expired(Clock::now());
        const bool untrusted =
            !timedOut && error.category() == net::error::get_ssl_category() &&
            tls::ClientRefusedCertificate(static_cast<unsigned long>(static_cast<unsigned int>(error.value())));
        if (note_.counters) {
            note_.counters->Count(timedOut    ? tls::HandshakeResult::kTimedOut
                                  : untrusted ? tls::HandshakeResult::kUntrusted
                                              : tls::HandshakeResult::kFailed);
        }
        const std::string reason =
            timedOut
                ? "timed out after " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(headerTimeout_).count()) + " s"
            : untrusted ? "the client refused the certificate (" + error.message() + "): does it have the CA?"
            : error == net::error::eof || error == net::ssl::error::stream_truncated
                ? std::string("the client closed the connection")
                : error.message();
        LogRepeatableError("TLS handshakes failed: " + reason,
                           "TLS handshake from " + PeerText() + " failed: " + reason);
        return Close();
    }
    secured_ = true;
    if (note_.counters)
        note_.counters->Count(SSL_session_reused(ssl) ? tls::HandshakeResult::kResumed : tls::HandshakeResult::kFull);
    Begin();
}
#endif

// Closing with unread bytes would reset the connection before the client has read the last answer: the send side
// goes first, and the rest closes when the client does, or after the linger's time or bytes.
void StreamSession::Linger() {
#if BLOCKPAGE_TLS
    // TLS ends with close_notify; what the client sends meanwhile is read by the shutdown, until its own
    // close_notify, its close or the linger time.
    if (secured_) {
        ExpiresAfter(kLingerTime);
        return stream_.Tls()->async_shutdown([self = Base()](beast::error_code) { self->Close(); });
    }
#endif
    beast::error_code error;
    stream_.Tcp().shutdown(tcp::socket::shutdown_send, error);
    if (error) return Close();
    lingered_ = 0;
    ExpiresAfter(kLingerTime);
    DrainSome();
}

void StreamSession::DrainSome() {
    buffer_.consume(buffer_.size());
    stream_.Tcp().async_read_some(buffer_.prepare(kDrainBytes),
                                  [self = Base()](beast::error_code error, std::size_t bytes) {
                                      self->lingered_ += bytes;
                                      if (error || self->lingered_ > kLingerBytes) return self->Close();
                                      self->DrainSome();
                                  });
}

void StreamSession::EndWaiting(beast::error_code error) {
#if BLOCKPAGE_TLS
    if (secured_ && error == net::error::eof && !stopping_) {
        ExpiresAfter(kLingerTime);
        return stream_.Tls()->async_shutdown([self = Base()](beast::error_code) { self->Close(); });
    }
#endif
    (void)error;
    Close();
}

std::string StreamSession::PeerText() const {
    return peerKnown_ ? EndpointText(peer_) : std::string("-");
}

void StreamSession::Close() {
    beast::error_code error;
    stream_.Tcp().close(error);
}

AnswerLater StreamSession::Later() {
    if (deferred_) return AnswerLater();
    deferred_ = true;
    return AnswerLater([self = Base(), executor = stream_.get_executor()](bool finished) {
        net::post(executor, [self, finished] { self->Resume(finished); });
    });
}

void StreamSession::Resume(bool finished) {
    deferred_ = false;
    if (!finished) SetTextAnswer(LaterAnswer(), 500, "the answer could not be finished");
    Answered();
}

} // namespace blockpage::server
