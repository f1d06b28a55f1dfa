// The metrics listener's answers (--metrics-listen): /metrics in the Prometheus text format, and the health
// routes. Block pages are served to anyone; this listener is for the operator's network only.
#pragma once

#include "server/ops/log_sink.h"
#include "server/ops/server_metrics.h"
#include "server/request_answer.h"

#include <functional>

namespace blockpage::server {

class MetricsResponder final : public Responder {
public:
    // log may be null (no access log); ready says whether /readyz answers 200.
    // more: the families of other parts (may be empty).
    MetricsResponder(const ServerMetrics& metrics, const LogSink* log, std::function<bool()> ready,
                     ServerMetrics::MoreFamilies more = {})
        : metrics_(metrics), log_(log), ready_(std::move(ready)), more_(std::move(more)) {}

    void Respond(const RequestView& request, Answer& answer) const override;

private:
    const ServerMetrics& metrics_;
    const LogSink* log_;
    std::function<bool()> ready_;
    ServerMetrics::MoreFamilies more_;
};

} // namespace blockpage::server
