/*
 * Turns an access request into an ordered JSON object, and a JSON value into text. RequestJson
 * builds the object and sends its times through UtcTime. Stored texts go in unchecked, so bytes
 * that are not UTF-8 are dealt with only in RequestJsonText; a plain dump() would throw on them.
 */
#include "server/requests/request_json.h"

#include <ctime>

namespace blockpage::server::requests {

std::string UtcTime(std::int64_t seconds) {
    if (seconds <= 0) return {};
    const auto time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    char text[32];
    // The form takes 20 characters for a four-digit year, so it fits with its ending null;
    // strftime returns 0 for a text that does not fit, which gives an empty string.
    const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, size);
}

nlohmann::ordered_json RequestJson(const AccessRequest& request) {
    nlohmann::ordered_json object{
        {"id", request.id},
        {"reference", request.reference},
        {"url", request.url},
        {"referrer", request.referrer},
        {"client", request.client},
        {"user", request.user},
        {"created", UtcTime(request.createdAt)},
        {"feature", request.feature},
        {"categories", request.categories},
        {"rule", request.rule},
        {"list", request.list},
        {"justification", request.justification},
        {"verdict_from", request.verdictFrom},
        {"state", StateName(request.state)},
    };
    if (request.decidedAt > 0) object["decided"] = UtcTime(request.decidedAt);
    // Both optionals are dereferenced below, so an approved request that lacks either one is
    // written without "approval".
    if (request.state == RequestState::kApproved && request.grantSubject && request.grantScope) {
        object["approval"] = {{"for", SubjectName(*request.grantSubject)},
                              {"scope", ScopeName(*request.grantScope)},
                              {"host", request.grantHost},
                              {"expires", UtcTime(request.grantExpires)}};
    }
    return object;
}

std::string RequestJsonText(const nlohmann::ordered_json& value, int indent) {
    return value.dump(indent, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace blockpage::server::requests
