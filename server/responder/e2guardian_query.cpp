#include "server/responder/e2guardian_query.h"

#include "pages/ascii_text.h"
#include "server/responder/query_string.h"

#include <algorithm>

namespace blockpage::server {

namespace {

constexpr std::string_view kDeniedUrl = "DENIEDURL=";

bool IsUpper(char c) noexcept {
    return c >= 'A' && c <= 'Z';
}

// Where e2guardian's part of the query starts: DENIEDURL= at the start or after a '?' or '&'.
std::size_t FindStart(std::string_view query) noexcept {
    for (std::size_t at = query.find(kDeniedUrl); at != std::string_view::npos; at = query.find(kDeniedUrl, at + 1)) {
        if (at == 0 || query[at - 1] == '?' || query[at - 1] == '&') return at;
    }
    return std::string_view::npos;
}

// The length of "NAME==" at text's start (NAME in capitals), else 0. A client's IPv6 address holds "::" too, but
// never a run of capitals followed by "==".
std::size_t NameLength(std::string_view text) noexcept {
    std::size_t at = 0;
    while (at < text.size() && IsUpper(text[at]))
        ++at;
    return at > 0 && text.substr(at, 2) == "==" ? at : 0;
}

void Assign(E2guardianQuery& query, std::string_view name, std::string_view value) {
    if (name == "DENIEDURL")
        query.deniedUrl = PercentDecode(value);
    else if (name == "REASON")
        query.reason = PercentDecode(value);
    else if (name == "FILTERGROUP") {
        // Written as the configuration names it, not encoded: a blank in it reaches us as the client encoded it,
        // "%20" (browsers) or '+' (curl).
        std::string group(value);
        std::replace(group.begin(), group.end(), '+', ' ');
        query.group = PercentDecode(group);
    } else if (name == "IP")
        query.ip = PercentDecode(value);
    else if (name == "USER")
        query.user = PercentDecode(value);
    else if (name == "CATEGORIES") {
        // e2guardian joins the names of the matched lists with ", ".
        const std::string names = PercentDecode(value);
        std::string_view rest = names;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view item = pages::TrimBlanks(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (!item.empty()) query.categories.emplace_back(item);
        }
    }
    // HOST, HASH, CHECK, EXTFLAGS and the bypass keys say nothing of the verdict.
}

} // namespace

std::optional<E2guardianQuery> ParseE2guardianQuery(std::string_view query) {
    const std::size_t start = FindStart(query);
    if (start == std::string_view::npos) return std::nullopt;
    E2guardianQuery result;
    result.ownQuery = query.substr(0, start == 0 ? 0 : start - 1);
    std::string_view rest = query.substr(start);
    if (rest.substr(kDeniedUrl.size(), 1) == "=") {
        // NAME==value fields joined by "::".
        while (!rest.empty()) {
            const std::size_t nameLength = NameLength(rest);
            if (nameLength == 0) break; // not e2guardian's field: the rest is not read
            std::size_t end = rest.size();
            for (std::size_t at = rest.find("::", nameLength + 2); at != std::string_view::npos;
                 at = rest.find("::", at + 1)) {
                if (NameLength(rest.substr(at + 2)) > 0) {
                    end = at;
                    break;
                }
            }
            Assign(result, rest.substr(0, nameLength), rest.substr(nameLength + 2, end - nameLength - 2));
            rest = end == rest.size() ? std::string_view() : rest.substr(end + 2);
        }
    } else {
        // NAME=value fields joined by '&': e2guardian encodes every '&' of its values.
        while (!rest.empty()) {
            const std::size_t end = rest.find('&');
            const std::string_view field = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            const std::size_t equals = field.find('=');
            if (equals != std::string_view::npos) Assign(result, field.substr(0, equals), field.substr(equals + 1));
        }
    }
    return result;
}

std::string CategoryNameKey(std::string_view name) {
    std::string key;
    key.reserve(name.size());
    for (const char c : name) {
        if (c != ' ' && c != '\t') key.push_back(pages::LowerAscii(c));
    }
    return key;
}

} // namespace blockpage::server
