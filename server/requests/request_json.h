// An access request as JSON: what blockpage requests --json prints and what the webhook sends, one form for both.
#pragma once

#include "server/requests/access_request.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace blockpage::server::requests {

// Unix seconds as "2027-01-15T08:00:00Z"; empty for none (0).
std::string UtcTime(std::int64_t seconds);

// Its fields in a fixed order; times as "2027-01-15T08:00:00Z"; "approval" only while approved.
nlohmann::ordered_json RequestJson(const AccessRequest& request);

// The JSON as text, in ASCII (any other character as \uXXXX: no listing on a terminal can drive it), a text that is
// not UTF-8 (the store keeps what the form sent) with U+FFFD.
std::string RequestJsonText(const nlohmann::ordered_json& value, int indent = -1);

} // namespace blockpage::server::requests
