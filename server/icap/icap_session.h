// One ICAP client connection (Squid, c-icap-client): reads each ICAP request within its bounds, answers OPTIONS,
// answers a REQMOD with the responder's answer to the encapsulated request, refuses the rest with ICAP statuses,
// and keeps the connection for the next request unless the message could not be read to its end.
#pragma once

#include "server/http/answer_pool.h"
#include "server/http/stream_session.h"
#include "server/icap/icap_request.h"
#include "server/ops/ip_address.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace blockpage::server::icap {

class IcapService;

class IcapSession : public StreamSession {
public:
    // Over TLS on an ICAPS listener.
    IcapSession(HttpServer& server, const IcapService& service, AnswerPool& answers, Accepted&& accepted);
    ~IcapSession() override;
    IcapSession(const IcapSession&) = delete;
    IcapSession& operator=(const IcapSession&) = delete;

    void Start() override;
    void Stop() override;
    void Abort() override;
    void Expire() override;

private:
    std::shared_ptr<IcapSession> Self() { return std::static_pointer_cast<IcapSession>(shared_from_this()); }
    void Begin() override;
    bool Shared() const override { return false; }
    void ReadMore();
    void Parse();
    void NameClient(const Request* request);
    void Serve(const Request& request);
    Answer& LaterAnswer() override { return answer_->answer; }
    void Answered() override;
    void Continue();
    void Refuse(const Refusal& refusal);
    void Send(bool close, bool body);
    void OnWritten(boost::beast::error_code error);
    void Record();

    const IcapService& service_;
    AnswerPool& answers_;
    RequestReader reader_;
    std::unique_ptr<PendingAnswer> answer_; // the HTTP answer and its header, while it is written
    std::string head_;                      // the ICAP head, then the encapsulated HTTP head
    const std::string peerText_;            // the peer's address, "-" when unknown
    std::string requestClient_; // the client of the request answered: the peer, or the one X-Client-IP named
    bool namedClient_ = false;  // X-Client-IP named another than the peer (its port is not known)
    // A trusted ICAP client named the client (X-Client-IP): only then is it the route's client, to which a pass or
    // an access request is bound (the peer itself is a proxy, never the browser).
    bool clientTrusted_ = false;
    std::string user_;    // the user X-Client-Username named, decoded; empty for none
    std::string address_; // the blocked address of the REQMOD answered
    std::string target_;  // the route of its service, with the ICAP URI's query
    std::string logTarget_;
    std::string_view logMethod_;
    std::string_view logKind_; // when there is no HTTP answer: options, error
    unsigned logStatus_ = 0;
    const Request* logRequest_ = nullptr; // the request answered, while its answer is written
    Clock::time_point start_;
    bool first_ = true;
    bool close_ = false;
};

} // namespace blockpage::server::icap
