// Every kind of listener the service opens, as the options open it and as the name of a socket systemd hands over
// says it (FileDescriptorName=; a socket not named is an http one): whether a PROXY header comes first, whether TLS,
// and whether the protocol is ICAP.
#pragma once

#include <array>
#include <string_view>

namespace blockpage::server {

struct ListenerKind {
    std::string_view name;
    bool proxy = false;
    bool tls = false;
    bool icap = false;
    // The scheme its listening line names.
    constexpr std::string_view Scheme() const noexcept {
        return icap ? (tls ? "icaps" : "icap") : (tls ? "https" : "http");
    }
};

inline constexpr std::array<ListenerKind, 6> kListenerKinds{{
    {"http"},
    {"https", false, true},
    {"proxy", true},
    {"proxy-tls", true, true},
    {"icap", false, false, true},
    {"icaps", false, true, true},
}};

// The kind of a socket's name; null for a name no kind has.
constexpr const ListenerKind* KindNamed(std::string_view name) noexcept {
    if (name == "unknown") name = "http";
    for (const ListenerKind& kind : kListenerKinds) {
        if (kind.name == name) return &kind;
    }
    return nullptr;
}

} // namespace blockpage::server
