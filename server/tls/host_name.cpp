/*
 * Decides whether a server name can go into a certificate and brings it to one spelling, and
 * separately quotes names for output. CheckHostName walks the labels from left to right, stops at
 * the first problem and fills in the lower-case name only when there is none. The character tests
 * compare ASCII ranges directly, so the locale has no say in them.
 */
#include "host_name.h"

#include <algorithm>

namespace blockpage::server::tls {

namespace {

constexpr std::size_t kNameLimit = 253;
constexpr std::size_t kLabelLimit = 63;

bool IsLdh(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

char Lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Returns an empty view when the label is fine. The messages are literals, so the views stay valid
// after the call. The empty check comes first because front() and back() need a byte.
std::string_view LabelProblem(std::string_view label) noexcept {
    if (label.empty()) return "the name has an empty label";
    if (label.size() > kLabelLimit) return "the name has a label longer than 63 bytes";
    if (!std::all_of(label.begin(), label.end(), IsLdh))
        return "the name has a byte that is no letter, digit, hyphen or dot";
    if (label.front() == '-' || label.back() == '-') return "the name has a label that starts or ends with a hyphen";
    return {};
}

} // namespace

HostNameCheck CheckHostName(std::string_view name) {
    HostNameCheck check;
    // Just one dot is dropped: "a.com." passes as "a.com", "a.com.." is left with an empty label
    // and refused, and "." becomes the empty name.
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty()) {
        check.problem = "the name is empty";
        return check;
    }
    if (name.size() > kNameLimit) {
        check.problem = "the name is longer than 253 bytes";
        return check;
    }
    std::string_view last;
    for (std::string_view rest = name;;) {
        const std::size_t dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        if (const std::string_view problem = LabelProblem(label); !problem.empty()) {
            check.problem = problem;
            return check;
        }
        last = label;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (std::all_of(last.begin(), last.end(), IsDigit)) {
        check.problem = "the name is an IPv4 address, not a host name";
        return check;
    }
    check.name.resize(name.size());
    std::transform(name.begin(), name.end(), check.name.begin(), Lower);
    return check;
}

std::string QuotedServerName(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string quoted = "'";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // The '%' is escaped too, so that a literal one differs from an escape: a'b% comes out as
        // 'a%27b%25'.
        if (byte < 0x20 || byte >= 0x7F || c == '\'' || c == '%') {
            quoted += '%';
            quoted += kHex[byte >> 4];
            quoted += kHex[byte & 15];
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

} // namespace blockpage::server::tls
