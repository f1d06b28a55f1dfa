/*
 * Answers the health paths by exact match; for any other path it returns false and leaves answer
 * as it was.
 */
#include "server/ops/health.h"

namespace blockpage::server {

bool AnswerHealth(std::string_view path, bool ready, Answer& answer) {
    if (path != "/livez" && path != "/readyz" && path != "/healthz") return false;
    if (path == "/readyz" && !ready) {
        SetTextAnswer(answer, 503, "not ready");
    } else {
        SetTextAnswer(answer, 200, "ok");
    }
    answer.kind = "health";
    return true;
}

} // namespace blockpage::server
