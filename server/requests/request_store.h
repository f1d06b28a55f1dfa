// Where access requests are kept: SQLite for one server, PostgreSQL for several behind a balancer. Every call is
// one transaction: it is whole in the store when it returns a value, and leaves nothing when it returns an error.
// Calls block (a durable write waits for the disk or the database): the server makes them off its I/O threads.
#pragma once

#include "server/requests/access_request.h"

#include <blockpage_host/result.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace blockpage::server::requests {

using host::Result;

struct ListFilter {
    std::optional<RequestState> state; // every state when empty
    std::size_t limit = 100;           // the newest first
};

class RequestStore {
public:
    virtual ~RequestStore() = default;
    // Records requests (their ids, states and decisions are ignored) in one transaction, so with one sync, and
    // returns their ids in their order once all are durable; on an error none of them is in the store.
    virtual Result<std::vector<std::int64_t>> AddAll(std::span<const AccessRequest> requests) = 0;
    // AddAll of one request.
    Result<std::int64_t> Add(const AccessRequest& request);
    virtual Result<std::vector<AccessRequest>> List(const ListFilter& filter) = 0;
    // An id that names no request is an error saying so.
    virtual Result<AccessRequest> Find(std::int64_t id) = 0;
    // Approves or denies the request at now (Unix seconds); a later decision replaces an earlier one (a denial
    // revokes an approval). Returns the request as it now is.
    virtual Result<AccessRequest> Decide(std::int64_t id, const Decision& decision, std::int64_t now) = 0;
    // The approved requests whose approval is still in force at now (Unix seconds), the newest first, at most limit.
    virtual Result<std::vector<AccessRequest>> InForce(std::int64_t now, std::size_t limit) = 0;
    // "sqlite:/var/lib/blockpage/requests.db", "postgresql://host/db" with the password masked.
    virtual std::string Name() const = 0;
};

// The store a --requests-store value names: "sqlite:PATH" or a PostgreSQL URI ("postgresql://...",
// "postgres://..."). Opens it, makes or migrates its schema, and refuses a schema newer than this program knows.
Result<std::unique_ptr<RequestStore>> OpenRequestStore(std::string_view name);

} // namespace blockpage::server::requests
