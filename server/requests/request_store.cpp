/*
 * Builds the single Add on AddAll and chooses the database from the prefix of the store's name, so
 * callers need only the RequestStore interface.
 */
#include "server/requests/request_store.h"

#include "server/requests/postgresql_store.h"
#include "server/requests/sqlite_store.h"

namespace blockpage::server::requests {

Result<std::int64_t> RequestStore::Add(const AccessRequest& request) {
    Result<std::vector<std::int64_t>> ids = AddAll(std::span<const AccessRequest>(&request, 1));
    if (!ids.Ok()) return Result<std::int64_t>::Fail(ids.Error());
    // Relies on AddAll giving one id per request: front() on an empty vector is undefined.
    return ids.Value().front();
}

Result<std::unique_ptr<RequestStore>> OpenRequestStore(std::string_view name) {
    // 7 is the length of "sqlite:", so "sqlite:/tmp/a.db" opens "/tmp/a.db"; a PostgreSQL URI is
    // passed whole.
    if (name.starts_with("sqlite:")) return OpenSqliteStore(name.substr(7));
    if (name.starts_with("postgresql://") || name.starts_with("postgres://")) return OpenPostgresqlStore(name);
    return Result<std::unique_ptr<RequestStore>>::Fail(
        "a requests store is 'sqlite:PATH' or 'postgresql://HOST/DATABASE', not '" + MaskedUri(name) + "'");
}

} // namespace blockpage::server::requests
