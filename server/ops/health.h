// The health routes, answered on the pages' listener and on the metrics listener alike: /livez (the process
// answers), /readyz (it should be sent traffic: every provider loaded and the listeners open) and /healthz (as
// /livez, kept for the checks that use it).
#pragma once

#include "server/request_answer.h"

#include <string_view>

namespace blockpage::server {

// Fills answer when path is one of the health routes: 200 "ok", or 503 for /readyz when not ready.
bool AnswerHealth(std::string_view path, bool ready, Answer& answer);

} // namespace blockpage::server
