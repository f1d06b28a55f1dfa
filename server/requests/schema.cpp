#include "server/requests/schema.h"

#include <array>

namespace blockpage::server::requests {

namespace {

// Version 1: the requests, with the approval each may carry. Texts are stored as given (the page escapes them
// where it shows them); grant_host is lower case, for the standing-pass look-up by host. Both dialects share the
// columns after the id.
#define BLOCKPAGE_REQUEST_COLUMNS                                                                                      \
    "reference TEXT NOT NULL, url TEXT NOT NULL, referrer TEXT NOT NULL, client TEXT NOT NULL, "                       \
    "user_name TEXT NOT NULL, created_at BIGINT NOT NULL, feature TEXT NOT NULL, categories TEXT NOT NULL, "           \
    "rule TEXT NOT NULL, list TEXT NOT NULL, justification TEXT NOT NULL, "                                            \
    "state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'approved', 'denied')), "                       \
    "decided_at BIGINT NOT NULL DEFAULT 0, grant_subject TEXT CHECK (grant_subject IN ('client', 'everyone')), "       \
    "grant_scope TEXT CHECK (grant_scope IN ('host', 'url')), grant_host TEXT NOT NULL DEFAULT '', "                   \
    "grant_expires BIGINT NOT NULL DEFAULT 0)"
#define BLOCKPAGE_REQUEST_INDEXES                                                                                      \
    "; CREATE INDEX access_requests_state ON access_requests (state, id)"                                              \
    "; CREATE INDEX access_requests_grant ON access_requests (grant_host, grant_expires) WHERE state = 'approved'"

// Version 2: where the verdict's fields of each request came from (AccessRequest::verdictFrom); the requests
// recorded before are the form's, as the user sent them.
#define BLOCKPAGE_VERDICT_FROM "ALTER TABLE access_requests ADD COLUMN verdict_from TEXT NOT NULL DEFAULT 'form'"

constexpr std::array<SchemaStep, 2> kSteps{{
    {1,
     "CREATE TABLE access_requests (id INTEGER PRIMARY KEY AUTOINCREMENT, " BLOCKPAGE_REQUEST_COLUMNS
         BLOCKPAGE_REQUEST_INDEXES,
     "CREATE TABLE access_requests (id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, " BLOCKPAGE_REQUEST_COLUMNS
         BLOCKPAGE_REQUEST_INDEXES},
    {2, BLOCKPAGE_VERDICT_FROM, BLOCKPAGE_VERDICT_FROM},
}};

#undef BLOCKPAGE_REQUEST_COLUMNS
#undef BLOCKPAGE_REQUEST_INDEXES
#undef BLOCKPAGE_VERDICT_FROM

} // namespace

std::span<const SchemaStep> SchemaSteps() noexcept {
    return kSteps;
}
int SchemaVersion() noexcept {
    return kSteps.back().version;
}

} // namespace blockpage::server::requests
