// One client connection of the HTTP front end: reads each request within the limits, refuses what it cannot
// read (400, 405, 413, 414, 431 in texts of its own), hands the rest to the responder, writes the answers in
// the order the requests came and keeps the connection alive where HTTP allows it.
#pragma once

#include "server/http/answer_pool.h"
#include "server/http/connection_stream.h"
#include "server/http/request_parser.h"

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

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Socket = ConnectionStream::Socket;
    using Clock = std::chrono::steady_clock;

    Connection(HttpServer& server, AnswerPool& answers, ConnectionStream&& stream);
#if BLOCKPAGE_TLS
    // A TLS connection: the handshake comes first, within the header time-out, counted in counters.
    Connection(HttpServer& server, AnswerPool& answers, ConnectionStream&& stream, tls::TlsThreadCounters& counters);
#endif
    ~Connection();

    void Start();
    // From the server's stop: a connection waiting for a request closes now, one answering closes after it.
    void Stop();
    void Abort();
    // From the server's sweep, on any thread: whether the time given to the operation under way is over.
    bool Expired(Clock::time_point now) const noexcept {
        return deadline_.load(std::memory_order_relaxed) <= now.time_since_epoch().count();
    }
    // Closes the connection if its time is still over on its own thread; the operation under way then fails.
    void Expire();

private:
    void ExpiresAfter(Clock::duration time) noexcept;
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

    HttpServer& server_;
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
    std::atomic<Clock::rep> deadline_{std::numeric_limits<Clock::rep>::max()};
    unsigned pending_ = 0;
    bool first_ = true;
    bool waiting_ = false;
    bool stopping_ = false;
    bool keepAlive_ = false;
    std::size_t lingered_ = 0;
};

} // namespace blockpage::server
