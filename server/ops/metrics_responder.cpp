/*
 * Answers a request by trying the health routes first, then the metrics page, and gives any other
 * path a 404.
 */
#include "server/ops/metrics_responder.h"

#include "server/ops/health.h"
#include "server/ops/metrics_text.h"

namespace blockpage::server {

void MetricsResponder::Respond(const RequestView& request, Answer& answer) const {
    // Without a '?', find returns npos and substr keeps the whole target, so "/metrics" and
    // "/metrics?x=1" match alike.
    const std::string_view path = request.target.substr(0, request.target.find('?'));
    if (AnswerHealth(path, ready_(), answer)) return;
    if (path != "/metrics") return SetTextAnswer(answer, 404, "no such page: /metrics, /livez, /readyz, /healthz");
    const std::string text = metrics_.Text(log_ ? log_->Dropped() : 0, more_);
    SetTextAnswer(answer, 200, {});
    answer.body.assign(text.data(), text.size());
    answer.contentType = std::string(kMetricsContentType);
    answer.kind = "metrics";
}

} // namespace blockpage::server
