// The steps every accepted connection takes around its protocol (HTTP/1.1, ICAP), in one place: first the PROXY
// header where the listener asks for it, the client's share of the connections, the TLS handshake on a TLS
// listener, all within one header time-out; last, after a final answer or a refusal, the linger that reads and
// drops what the client still sends (or TLS's close_notify), and the close.
#pragma once

#include "server/http/connection_stream.h"
#include "server/http/front_end_options.h"
#include "server/http/session.h"
#include "server/ops/ip_address.h"
#include "server/request_answer.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#if BLOCKPAGE_TLS
#include "server/tls/tls_context.h"
#endif

namespace blockpage::server {

// A connection accepted, as the server hands it to the session made for it.
struct Accepted {
    ConnectionStream stream; // TLS over the socket on a TLS listener
    std::size_t worker = 0;  // the thread's position, for its log buffer and its counts
    ListenerOptions listener;
    // The peer as accept gave it; unspecified (port 0) where it was not given, and the socket is then asked.
    boost::asio::ip::tcp::endpoint peer;
#if BLOCKPAGE_TLS
    tls::TlsThreadCounters* counters = nullptr; // the thread's handshake counts, on a TLS listener
#endif
};

class StreamSession : public Session {
protected:
    // readLimit: the most bytes the read buffer holds.
    StreamSession(HttpServer& server, Accepted&& accepted, std::size_t readLimit);

    // The pipeline, on the connection's thread; the protocol's Begin follows it. The bytes a proxy sent after its
    // header are in buffer_ (none on a TLS listener: the header is read to its last byte only).
    void StartPipeline();
    virtual void Begin() = 0;
    // Whether the client counts in its address's share of connections and handshakes (not ICAP's, whose clients
    // are proxies).
    virtual bool Shared() const { return true; }
    // After a last answer or a refusal: TLS's close_notify once the handshake is done, else the send side shut
    // and what the client still sends read and dropped, for a while and up to a cap; then the close.
    void Linger();
    // A read between requests that failed: a TLS client that ended with its close_notify gets the server's own
    // (OpenSSL forgets the session of a connection closed without one, and the client's next connection could
    // not resume it); else the close.
    void EndWaiting(boost::beast::error_code error);
    void Close();

    std::shared_ptr<StreamSession> Base() { return std::static_pointer_cast<StreamSession>(shared_from_this()); }

    // A handler's means to answer the request being answered later, at most one per request (an empty one after
    // the first); deferred_ says it was taken. Its Finish, from any thread, goes on on the session's thread: the
    // answer as the handler left it (a 500 when it was dropped unfinished), then Answered. The session, its request
    // and its answer are kept until then, even when its client has gone (the write then fails and it closes).
    AnswerLater Later();
    // The answer of the request a handler answers later.
    virtual Answer& LaterAnswer() = 0;
    // The request's answer is whole: it is counted, logged and written.
    virtual void Answered() = 0;

    ConnectionStream stream_;
    boost::beast::flat_buffer buffer_;
    const std::size_t worker_;
    const ListenerOptions listener_;
    const Clock::duration headerTimeout_;
    const Clock::duration idleTimeout_;
    // The peer, "192.0.2.7:50312", for the TLS lines ("-" when unknown): written only when a line needs it.
    std::string PeerText() const;
    boost::asio::ip::tcp::endpoint peer_;
    IpAddress peerAddress_;
    std::uint16_t peerPort_ = 0;
    bool peerKnown_ = false;
    // The client: the peer, or the source a trusted proxy's PROXY header gave.
    IpAddress client_;
    std::uint16_t clientPort_ = 0;
    bool waiting_ = false; // for the first byte of a request: a stop closes the session at once
    bool stopping_ = false;
    bool deferred_ = false; // a handler answers this request later

private:
    void Resume(bool finished);
    bool Exempt() const;
    bool Admit();
    void OnProxyBytes();
    void AfterProxy();
#if BLOCKPAGE_TLS
    void Handshake();
    void OnHandshake(boost::beast::error_code error);
    tls::HandshakeNote note_;
    AddressShare::Ticket handshake_; // while the TLS handshake is in flight
#endif
    void DrainSome();
    bool secured_ = false; // the TLS handshake is done
    std::size_t lingered_ = 0;
};

} // namespace blockpage::server
