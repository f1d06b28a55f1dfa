// One client connection of the HTTP front end: reads each request within the limits, refuses what it cannot
// read (400, 405, 413, 414, 431 in texts of its own), hands the rest to the responder, writes the answers in
// the order the requests came and keeps the connection alive where HTTP allows it.
#pragma once

#include "server/http/answer_pool.h"
#include "server/http/connection_stream.h"
#include "server/http/front_end_options.h"
#include "server/http/request_parser.h"
#include "server/http/session.h"
#include "server/ops/ip_address.h"
#include "server/ops/log_format.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if BLOCKPAGE_TLS
#include "server/tls/tls_context.h"
#endif

namespace blockpage::server {

class HttpServer;

class Connection : public Session {
public:
    // worker: the thread's position, for its log buffer and its counts.
    Connection(HttpServer& server, AnswerPool& answers, ConnectionStream&& stream, std::size_t worker,
               ListenerOptions listener);
    ~Connection() override;
#if BLOCKPAGE_TLS
    // A TLS connection: the handshake comes first, within the header time-out, counted in counters.
    Connection(HttpServer& server, AnswerPool& answers, ConnectionStream&& stream, std::size_t worker,
               ListenerOptions listener, tls::TlsThreadCounters& counters);
#endif

    void Start() override;
    void Stop() override;
    void Abort() override;
    void Expire() override;

private:
    std::shared_ptr<Connection> Self() {
        return std::static_pointer_cast<Connection>(shared_from_this());
    }
#if BLOCKPAGE_TLS
    void Handshake();
    void OnHandshake(boost::beast::error_code error);
#endif
    bool Exempt() const;
    bool Admit();
    void ReadProxyHeader();
    void OnProxyBytes();
    void ReadRequest();
    void ReadHeader();
    void OnHeader(boost::beast::error_code error);
    void ReadBody();
    static bool Malformed(boost::beast::error_code error);
    std::size_t FieldBytes() const;
    Answer& TakeAnswer();
    void Handle();
    AnswerLater Later();
    void Resume(bool finished);
    void Answered();
    void Fail(unsigned status);
    void Write(unsigned version, bool keepAlive, bool head);
    void OnWritten(boost::beast::error_code error);
    void Record(const Answer& answer);
    void NameClient();
    void Linger();
    void EndWaiting(boost::beast::error_code error);
    void DrainSome();
    void Close();

    AnswerPool& answers_;
    ConnectionStream stream_;
#if BLOCKPAGE_TLS
    tls::HandshakeNote note_;
#endif
    boost::beast::flat_buffer buffer_;
    std::optional<RequestParser> parser_;
    std::unique_ptr<PendingAnswer> answer_;
    std::string peer_; // "192.0.2.7:50312", for the TLS lines
    const std::size_t worker_;
    const ListenerOptions listener_;
    const Clock::duration headerTimeout_;
    const Clock::duration idleTimeout_;
#if BLOCKPAGE_TLS
    AddressShare::Ticket handshake_; // while the TLS handshake is in flight
#endif
    IpAddress peerAddress_;
    std::uint16_t peerPort_ = 0;
    bool peerKnown_ = false;
    // The client as the log names it: the peer, or the source a trusted proxy's PROXY header gave.
    IpAddress client_;
    std::uint16_t clientPort_ = 0;
    std::string clientText_;                  // of client_, made when first logged
    std::string forwardedText_;               // of the client X-Forwarded-For named, for this request
    std::vector<std::string_view> forwarded_; // the request's X-Forwarded-For fields, in order
    std::string_view requestClient_;          // the client of the request answered (clientText_ or forwardedText_)
    std::uint16_t requestClientPort_ = 0;     // its port, 0 when a proxy named it
    Clock::time_point start_;
    unsigned pending_ = 0;
    bool first_ = true;
    bool waiting_ = false;
    bool reading_ = false; // a request's header or body
    bool stopping_ = false;
    bool keepAlive_ = false;
    bool deferred_ = false; // a handler answers this request later
    std::size_t lingered_ = 0;
};

} // namespace blockpage::server
