/*
 * Writes the cookie that carries a pass and finds a pass in an address's query.
 */
#include "pass_cookie.h"

#include <algorithm>

namespace blockpage::server::passes {

std::string PassSetCookie(std::string_view pass, std::int64_t lifetime, bool secure) {
    std::string value(kPassCookieName);
    value += '=';
    value += pass;
    value += "; Path=/; Max-Age=" + std::to_string(lifetime) + "; HttpOnly; SameSite=Lax";
    if (secure) value += "; Secure";
    return value;
}

std::optional<std::string_view> FindPassParameter(std::string_view url) noexcept {
    // The fragment goes first, so a '?' or a pass inside it is not taken for the query.
    url = url.substr(0, std::min(url.find('#'), url.size()));
    const std::size_t question = url.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = url.substr(question + 1);
    while (!query.empty()) {
        const std::size_t end = std::min(query.find('&'), query.size());
        const std::string_view pair = query.substr(0, end);
        // The '=' must follow directly, so "blockpage_pass2=x" does not match.
        if (pair.starts_with(kPassCookieName) && pair.size() > kPassCookieName.size() &&
            pair[kPassCookieName.size()] == '=') {
            // A view into url, not percent-decoded; "blockpage_pass=" gives an empty value, not
            // none.
            return pair.substr(kPassCookieName.size() + 1);
        }
        // Without this, the last pair would make remove_prefix step past the end.
        if (end == query.size()) break;
        query.remove_prefix(end + 1);
    }
    return std::nullopt;
}

} // namespace blockpage::server::passes
