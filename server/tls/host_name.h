// Which server names (SNI) get a certificate made for them: host names of LDH labels.
#pragma once

#include <string>
#include <string_view>

namespace blockpage::server::tls {

struct HostNameCheck {
    std::string name;         // the name as a certificate carries it: lower case, without a trailing dot
    std::string_view problem; // why the name gets no certificate; empty when it gets one
    bool Ok() const noexcept { return problem.empty(); }
};

// A host name is at most 253 bytes (one trailing dot aside) of dot-separated labels, each 1-63 letters, digits
// and hyphens, neither starting nor ending with a hyphen; a name whose last label is all digits is an IPv4
// address written as a name, which no certificate names as DNS.
HostNameCheck CheckHostName(std::string_view name);

// A server name as a log line quotes it, 'name': bytes outside printable ASCII, quotes and % as %XX, so that
// whatever a client sends stays on one line and reads back unambiguously.
std::string QuotedServerName(std::string_view name);

} // namespace blockpage::server::tls
