/*
 * Converts the enums of a request to and from their spellings and takes the host out of an
 * address. One table per enum serves both directions, so what NameOf writes Named reads back.
 * HostOfUrl only cuts the authority out and leaves the normal form to PassHost, which approvals
 * are looked up with as well.
 */
#include "server/requests/access_request.h"

#include "server/passes/pass_token.h"

#include <array>
#include <utility>

namespace blockpage::server::requests {

namespace {

template <class E, std::size_t N>
std::optional<E> Named(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view name) {
    for (const auto& [value, text] : table) {
        if (text == name) return value;
    }
    // Spellings match exactly, case included; an unknown one gives none rather than a default.
    return std::nullopt;
}

template <class E, std::size_t N>
std::string_view NameOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [entry, text] : table) {
        if (entry == value) return text;
    }
    // Reached only by a value without a row, so a new enumerator needs one in its table.
    return {};
}

constexpr std::array<std::pair<RequestState, std::string_view>, 3> kStates{{
    {RequestState::kPending, "pending"},
    {RequestState::kApproved, "approved"},
    {RequestState::kDenied, "denied"},
}};
constexpr std::array<std::pair<GrantSubject, std::string_view>, 2> kSubjects{{
    {GrantSubject::kClient, "client"},
    {GrantSubject::kEveryone, "everyone"},
}};
constexpr std::array<std::pair<GrantScope, std::string_view>, 2> kScopes{{
    {GrantScope::kHost, "host"},
    {GrantScope::kUrl, "url"},
}};

} // namespace

std::string_view StateName(RequestState state) noexcept {
    return NameOf(kStates, state);
}
std::optional<RequestState> StateNamed(std::string_view name) noexcept {
    return Named(kStates, name);
}
std::string_view SubjectName(GrantSubject subject) noexcept {
    return NameOf(kSubjects, subject);
}
std::optional<GrantSubject> SubjectNamed(std::string_view name) noexcept {
    return Named(kSubjects, name);
}
std::string_view ScopeName(GrantScope scope) noexcept {
    return NameOf(kScopes, scope);
}
std::optional<GrantScope> ScopeNamed(std::string_view name) noexcept {
    return Named(kScopes, name);
}

std::string HostOfUrl(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // An opening bracket without its closing one is a broken IPv6 address and counts as no host.
    if (authority.starts_with('[') && authority.find(']') == std::string_view::npos) return {};
    return passes::PassHost(authority);
}

} // namespace blockpage::server::requests
