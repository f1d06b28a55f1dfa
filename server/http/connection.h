// One client connection of the HTTP front end: reads each request within the limits, refuses what it cannot
// read (400, 405, 413, 414, 431 in texts of its own), hands the rest to the responder, writes the answers in
// the order the requests came and keeps the connection alive where HTTP allows it.
#pragma once

#include "server/http/answer_pool.h"
#include "server/http/connection_stream.h"
#include "server/http/front_end_options.h"
#include "server/http/request_parser.h"
#include "server/http/stream_session.h"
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

class Connection : public StreamSession {
public:
    // Over TLS on a TLS listener: the handshake comes first, within the header time-out.
    Connection(HttpServer& server, AnswerPool& answers, Accepted&& accepted);
    ~Connection() override;

    void Start() override;
    void Stop() override;
    void Abort() override;
    void Expire() override;

private:
    std::shared_ptr<Connection> Self() { return std::static_pointer_cast<Connection>(shared_from_this()); }
    void Begin() override;
    void ReadRequest();
    void ReadHeader();
    void OnHeader(boost::beast::error_code error);
    void ReadBody();
    static bool Malformed(boost::beast::error_code error);
    std::size_t FieldBytes() const;
    Answer& TakeAnswer();
    void Handle();
    Answer& LaterAnswer() override { return answer_->answer; }
    void Answered() override;
    void Fail(unsigned status);
    void Write(unsigned version, bool keepAlive, bool head);
    void OnWritten(boost::beast::error_code error);
    void Record(const Answer& answer);
    void NameClient();

    AnswerPool& answers_;
    std::optional<RequestParser> parser_;
    std::unique_ptr<PendingAnswer> answer_;
    std::string clientText_;                  // of client_, made when first logged
    std::string forwardedText_;               // of the client X-Forwarded-For named, for this request
    std::vector<std::string_view> forwarded_; // the request's X-Forwarded-For fields, in order
    std::string_view requestClient_;          // the client of the request answered (clientText_ or forwardedText_)
    std::uint16_t requestClientPort_ = 0;     // its port, 0 when a proxy named it
    Clock::time_point start_;
    unsigned pending_ = 0;
    bool first_ = true;
    bool reading_ = false; // a request's header or body
    bool keepAlive_ = false;
    bool readWhole_ = false; // the request answered was read to its end
};

} // namespace blockpage::server
