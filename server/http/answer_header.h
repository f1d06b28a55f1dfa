// The status line and header fields of an answer, as the server writes them before the body.
#pragma once

#include "server/request_answer.h"

#include <string>

namespace blockpage::server {

// Replaces out with the answer's header, the blank line included: the status line for HTTP/1.0 or 1.1, the fields
// every answer carries, Content-Length of the whole body (also for HEAD), and Connection where the version's
// default is not what keepAlive asks. Reuses out's room: nothing is allocated once it has held a header as long.
void WriteAnswerHeader(std::string& out, const Answer& answer, unsigned version, bool keepAlive);

} // namespace blockpage::server
