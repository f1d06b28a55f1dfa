// The ICAP front end (RFC 3507): REQMOD services named by the responder's routes (icap://HOST:PORT/FEATURE), whose
// answer is the responder's, put in place of the blocked request. Its sessions live on the server's I/O threads,
// under its connection cap, time-outs and stop, beside the HTTP front end's connections.
#pragma once

#include "server/http/http_server.h"
#include "server/http/server_limits.h"
#include "server/request_answer.h"

#include <memory>

namespace blockpage::server::icap {

class IcapService {
public:
    IcapService(const Responder& responder, ServerLimits limits) : responder_(responder), limits_(limits) {}

    // The sessions of a listener of the server that speaks ICAP.
    HttpServer::SessionFactory Sessions() const;

    const Responder& responder() const noexcept { return responder_; }
    const ServerLimits& limits() const noexcept { return limits_; }

private:
    const Responder& responder_;
    const ServerLimits limits_;
};

} // namespace blockpage::server::icap
