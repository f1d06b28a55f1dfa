// What the operations side hands the HTTP front end (each part may be absent), and how a listener's connections
// are read.
#pragma once

#include <chrono>
#include <cstddef>

#include "server/ops/log_format.h"
#include "server/ops/log_sink.h"
#include "server/ops/proxy_user.h"
#include "server/ops/server_metrics.h"
#include "server/ops/trusted_proxies.h"
#include "server/request_answer.h"

namespace blockpage::server {

struct FrontEndOperations {
    LogSink* log = nullptr; // the access log; none when null
    LogFormat logFormat = LogFormat::kPlain;
    // The peers whose X-Forwarded-For, PROXY and ICAP X-Client-IP / X-Client-Username headers name the client and
    // user; none when null.
    const TrustedProxies* trustedProxies = nullptr;
    // How a trusted ICAP client encodes the user it names in X-Client-Username.
    UserEncoding userEncoding = UserEncoding::kPlain;
    ServerMetrics* metrics = nullptr; // nothing counted when null
};

struct ListenerOptions {
    // Each connection starts with a PROXY protocol version 2 header (haproxy's send-proxy-v2); one without it
    // is closed unanswered.
    bool proxyProtocol = false;
    // Answers this listener's requests in place of the server's responder (the metrics listener's).
    const Responder* responder = nullptr;
    // Its requests go to the access log and the metrics (not the metrics listener's own).
    bool counted = true;
    // Connections of its own, beside the server's cap, so that a flood of the other listeners cannot shut it out
    // (the metrics listener's scrapes and probes); 0: it shares the server's cap.
    // One client address holds at most half of them.
    std::size_t ownCap = 0;
    // In place of both the header and the idle time-out, when set (the metrics listener's short one).
    std::chrono::seconds timeout{0};
};

} // namespace blockpage::server
