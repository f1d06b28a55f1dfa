// The store's logic once for both databases: each call is one SQL statement (so one transaction), or for several
// requests at once one transaction of a statement each, sent through the database's Run with numbered parameters
// ($1, $2, ...). A database adds only how it connects, begins a transaction that writes, and runs.
#pragma once

#include "server/requests/request_store.h"
#include "server/requests/schema.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace blockpage::server::requests {

using SqlValue = std::variant<std::monostate, std::string, std::int64_t>; // NULL, text, integer
using SqlRow = std::vector<std::optional<std::string>>;                   // each column as text, or NULL

class SqlRequestStore : public RequestStore {
public:
    Result<std::vector<std::int64_t>> AddAll(std::span<const AccessRequest> requests) final;
    Result<std::vector<AccessRequest>> List(const ListFilter& filter) final;
    Result<AccessRequest> Find(std::int64_t id) final;
    Result<AccessRequest> Decide(std::int64_t id, const Decision& decision, std::int64_t now) final;
    Result<std::vector<AccessRequest>> InForce(std::int64_t now, std::size_t limit) final;

protected:
    // Runs one statement and returns its rows; an error is one line naming the store and the reason.
    virtual Result<std::vector<SqlRow>> Run(std::string_view sql, const std::vector<SqlValue>& parameters) = 0;
    // A transaction that writes, around several statements: Begin, then Commit, or Rollback after any error
    // (the Commit's too). A connection lost inside it is not made again until it ends.
    virtual Result<bool> Begin() = 0;
    virtual Result<bool> Commit() = 0;
    virtual void Rollback() = 0;

private:
    Result<std::vector<SqlRow>> Locked(std::string_view sql, const std::vector<SqlValue>& parameters);
    std::mutex mutex_; // one connection: one statement at a time
};

// Brings a store at version current to this program's schema: apply runs each missing step (its dialect's text)
// and records its version, in one transaction. A store newer than this program is refused, naming both versions.
Result<bool> MigrateSchema(std::string_view storeName, int current, std::string_view SchemaStep::*dialect,
                           const std::function<Result<bool>(std::string_view sql, int version)>& apply);

} // namespace blockpage::server::requests
