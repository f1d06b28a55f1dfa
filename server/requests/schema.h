// The store's schema, as numbered steps: a store at version N runs the steps after N, each in the transaction that
// records its number, so a store is always at one version and a start that fails leaves it as it was.
#pragma once

#include <span>
#include <string_view>

namespace blockpage::server::requests {

struct SchemaStep {
    int version;
    std::string_view sqlite;
    std::string_view postgresql;
};

std::span<const SchemaStep> SchemaSteps() noexcept;
// The version this program writes: the last step's.
int SchemaVersion() noexcept;

// The columns every query reads, in the order RowToRequest takes them.
inline constexpr std::string_view kRequestColumns =
    "id, reference, url, referrer, client, user_name, created_at, feature, categories, rule, list, justification, "
    "state, decided_at, grant_subject, grant_scope, grant_host, grant_expires, verdict_from";

} // namespace blockpage::server::requests
