// One client connection of the HTTP front end: reads each request within the limits, refuses what it cannot
// read (400, 405, 413, 414, 431 in texts of its own), hands the rest to the responder, writes the answers in
// the order the requests came and keeps the connection alive where HTTP allows it.
#pragma once

#include "server/http/answer_pool.h"
#include "server/http/connection_stream.h"
#include "server/http/request_parser.h"
#include "server/http/session.h"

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

#if BLOCKPAGE_TLS
#include "server/tls/tls_context.h"
#endif

namespace blockpage::server {

class HttpServer;

class Connection : public Session {
public:
    Connection(HttpServer& server, AnswerPool& answers, ConnectionStream&& stream);
#if BLOCKPAGE_TLS
    // A TLS connection: the handshake comes first, within the header time-out, counted in counters.
    Connection(HttpServer& server, AnswerPool& answers, ConnectionStream&& stream, tls::TlsThreadCounters& counters);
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
    void ReadRequest();
    void ReadHeader();
    void OnHeader(boost::beast::error_code error);
    void ReadBody();
    static bool Malformed(boost::beast::error_code error);
    std::size_t FieldBytes() const;
    Answer& TakeAnswer();
    void Handle();
    void Fail(unsigned status);
    void Write(unsigned version, bool keepAlive, bool head);
    void OnWritten(boost::beast::error_code error);
    void Linger();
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
    std::string peer_;
    Clock::time_point start_;
    unsigned pending_ = 0;
    bool first_ = true;
    bool waiting_ = false;
    bool stopping_ = false;
    bool keepAlive_ = false;
    std::size_t lingered_ = 0;
};

} // namespace blockpage::server
