/*
 * Checks a Host value from left to right: an index moves past the bracketed literal or the name,
 * and what is left must be nothing, or a colon and digits.
 */
#include "server/http/host_value.h"

#include <cstddef>

namespace blockpage::server {

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// RFC 3986's unreserved and sub-delims characters, which a reg-name (and an IP literal's inside) is made of.
bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

} // namespace

bool IsHostValue(std::string_view value) {
    std::size_t at = 0;
    if (value.starts_with('[')) {
        const std::size_t close = value.find(']');
        // "[]" puts the closing bracket at 1 and is refused as empty.
        if (close == std::string_view::npos || close == 1) return false;
        for (const char c : value.substr(1, close - 1))
            if (!IsNameCharacter(c) && c != ':') return false;
        at = close + 1;
    } else {
        while (at < value.size() && value[at] != ':') {
            if (value[at] == '%') {
                // The length is tested first: "a%4" has at = 1 and size 3, so it fails before
                // value[3] is read.
                if (at + 2 >= value.size() || !IsHexDigit(value[at + 1]) || !IsHexDigit(value[at + 2])) return false;
                at += 3;
            } else if (IsNameCharacter(value[at])) {
                ++at;
            } else {
                return false;
            }
        }
    }
    // An empty value arrives here with at = 0 and passes.
    if (at == value.size()) return true;
    if (value[at] != ':') return false;
    // No digits and any number of them pass, as in "a:" and "a:99999"; an unbracketed "::1" fails
    // at its second colon.
    for (const char c : value.substr(at + 1))
        if (c < '0' || c > '9') return false;
    return true;
}

} // namespace blockpage::server
