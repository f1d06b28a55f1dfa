#include "pass_cookie.h"

namespace blockpage::server::passes {

namespace {

std::string_view Trim(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The value of name among the separator-split pairs of text.
std::optional<std::string_view> FindPair(std::string_view text, char separator, std::string_view name) noexcept {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(separator), text.size());
        const std::string_view pair = separator == ';' ? Trim(text.substr(0, end)) : text.substr(0, end);
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            std::string_view value = pair.substr(equals + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
        if (end == text.size()) break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string_view> FindPassCookie(std::string_view cookies) noexcept {
    return FindPair(cookies, ';', kPassCookieName);
}

std::string PassSetCookie(std::string_view pass, std::int64_t lifetime, bool secure) {
    std::string value(kPassCookieName);
    value += '=';
    value += pass;
    value += "; Path=/; Max-Age=" + std::to_string(lifetime) + "; HttpOnly; SameSite=Lax";
    if (secure) value += "; Secure";
    return value;
}

std::optional<std::string_view> FindPassParameter(std::string_view url) noexcept {
    const std::size_t hash = url.find('#');
    if (hash != std::string_view::npos) url = url.substr(0, hash);
    const std::size_t question = url.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    return FindPair(url.substr(question + 1), '&', kPassCookieName);
}

} // namespace blockpage::server::passes
