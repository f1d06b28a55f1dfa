// One request for access as the page's form sent it, and what the administrator decided of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace blockpage::server::requests {

enum class RequestState { kPending, kApproved, kDenied };

// "pending", "approved", "denied": the store's and the JSON's spelling.
std::string_view StateName(RequestState state) noexcept;
std::optional<RequestState> StateNamed(std::string_view name) noexcept;

// Whom an approval lets through: the client that asked, or every client.
enum class GrantSubject { kClient, kEveryone };
// What it opens: the whole host of the address, or the address alone.
enum class GrantScope { kHost, kUrl };

std::string_view SubjectName(GrantSubject subject) noexcept;
std::optional<GrantSubject> SubjectNamed(std::string_view name) noexcept;
std::string_view ScopeName(GrantScope scope) noexcept;
std::optional<GrantScope> ScopeNamed(std::string_view name) noexcept;

// An approval lasts at most this long.
inline constexpr int kMaxGrantDays = 90;

struct Decision {
    RequestState state = RequestState::kDenied; // kApproved or kDenied
    GrantSubject subject = GrantSubject::kClient;
    GrantScope scope = GrantScope::kHost;
    int days = 1; // 1..kMaxGrantDays, for an approval
};

struct AccessRequest {
    std::int64_t id = 0;   // given by the store
    std::string reference; // the page's reference id, also in the access log line of the page
    std::string url;       // the blocked address
    std::string referrer;
    std::string client;         // the client's address, as the server or a trusted proxy names it
    std::string user;           // the user a trusted proxy names; empty for none
    std::int64_t createdAt = 0; // Unix seconds
    std::string feature;
    std::string categories;
    std::string rule;
    std::string list;
    std::string justification; // the user's own words, stored as given
    // Where feature, categories, rule, list and reference came from: "page" (the page's, as its seal shows),
    // "icap" (in place: the feature and categories the ICAP service's address names, the rest the page's),
    // "icap+form" (in place, the rest not the page's), "form" (the user's claim: the seal did not check).
    std::string verdictFrom = "form";
    RequestState state = RequestState::kPending;
    // Set by a decision.
    std::int64_t decidedAt = 0;
    std::optional<GrantSubject> grantSubject;
    std::optional<GrantScope> grantScope;
    std::string grantHost; // the host an approval opens (lower case); empty before one
    std::int64_t grantExpires = 0;
};

// The host of an absolute http(s) address, lower case and without port or user; empty when it has none.
std::string HostOfUrl(std::string_view url);

} // namespace blockpage::server::requests
