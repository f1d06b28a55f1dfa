/*
 * Holds the SQL for access requests and turns rows back into AccessRequest values, over the Run,
 * Begin, Commit and Rollback a database supplies. Single statements go through Locked, which holds
 * mutex_ for one Run; AddAll holds it across its whole transaction. Queries that return requests
 * name kRequestColumns and RequestFromRow reads them by position, so those two must change
 * together. MigrateSchema stands apart: it takes no lock and leaves running the SQL to its caller.
 */
#include "server/requests/sql_store.h"

#include "server/requests/schema.h"

#include <charconv>
#include <string>
#include <utility>

namespace blockpage::server::requests {

namespace {

// NULL, text with no leading number and a number too large for 64 bits all give 0; "12x" gives 12,
// as from_chars stops at the first character that does not fit.
std::int64_t Number(const std::optional<std::string>& text) {
    std::int64_t value = 0;
    if (text) std::from_chars(text->data(), text->data() + text->size(), value);
    return value;
}

// NULL becomes empty text here, so columns where NULL has its own meaning (grant_subject,
// grant_scope) are tested before use instead.
std::string Text(const std::optional<std::string>& text) {
    return text.value_or(std::string());
}

// A row of kRequestColumns.
Result<AccessRequest> RequestFromRow(const SqlRow& row) {
    // 19 is the count of names in kRequestColumns, and the check guards every index below. A
    // column added there without a change here makes each read fail.
    if (row.size() != 19) return Result<AccessRequest>::Fail("the store answered a row of an unknown shape");
    AccessRequest request;
    request.id = Number(row[0]);
    request.reference = Text(row[1]);
    request.url = Text(row[2]);
    request.referrer = Text(row[3]);
    request.client = Text(row[4]);
    request.user = Text(row[5]);
    request.createdAt = Number(row[6]);
    request.feature = Text(row[7]);
    request.categories = Text(row[8]);
    request.rule = Text(row[9]);
    request.list = Text(row[10]);
    request.justification = Text(row[11]);
    const std::optional<RequestState> state = StateNamed(Text(row[12]));
    if (!state) return Result<AccessRequest>::Fail("the store holds a request in an unknown state");
    request.state = *state;
    request.decidedAt = Number(row[13]);
    // NULL leaves the optional empty, which is how a pending or denied request shows that it
    // grants nothing.
    if (row[14]) request.grantSubject = SubjectNamed(*row[14]);
    if (row[15]) request.grantScope = ScopeNamed(*row[15]);
    request.grantHost = Text(row[16]);
    request.grantExpires = Number(row[17]);
    request.verdictFrom = Text(row[18]);
    return request;
}

// The requests of rows, or the first error.
Result<std::vector<AccessRequest>> Requests(const Result<std::vector<SqlRow>>& rows) {
    if (!rows.Ok()) return Result<std::vector<AccessRequest>>::Fail(rows.Error());
    std::vector<AccessRequest> requests;
    requests.reserve(rows.Value().size());
    for (const SqlRow& row : rows.Value()) {
        Result<AccessRequest> request = RequestFromRow(row);
        // One unreadable row fails the whole list, so a caller never takes a shortened list for a
        // complete one.
        if (!request.Ok()) return Result<std::vector<AccessRequest>>::Fail(request.Error());
        requests.push_back(std::move(request).Value());
    }
    return requests;
}

// The leading space matters: this is joined straight after "WHERE id = $1".
std::string Returning() {
    return std::string(" RETURNING ") + std::string(kRequestColumns);
}

} // namespace

// Must not be called with mutex_ held, since a std::mutex cannot be locked twice by one thread;
// that is why AddAll calls Run itself.
Result<std::vector<SqlRow>> SqlRequestStore::Locked(std::string_view sql, const std::vector<SqlValue>& parameters) {
    const std::lock_guard lock(mutex_);
    return Run(sql, parameters);
}

Result<std::vector<std::int64_t>> SqlRequestStore::AddAll(std::span<const AccessRequest> requests) {
    using Ids = Result<std::vector<std::int64_t>>;
    static const std::string kInsert =
        "INSERT INTO access_requests (reference, url, referrer, client, user_name, created_at, feature, categories, "
        "rule, list, justification, verdict_from) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) "
        "RETURNING id";
    // No requests is a success with no ids, and reaches neither the lock nor the database.
    if (requests.empty()) return std::vector<std::int64_t>();
    // Held until the commit or rollback is done: the connection is shared, and another thread's
    // statement would otherwise become part of this transaction.
    const std::lock_guard lock(mutex_);
    // One request is one statement, so a transaction of its own; several share one.
    const bool several = requests.size() > 1;
    // Ends the open transaction before the error goes out, so the next call does not start inside
    // it.
    const auto abandon = [&](const std::string& reason) {
        if (several) Rollback();
        return Ids::Fail(reason);
    };
    if (several) {
        Result<bool> begun = Begin();
        // Returns directly, not through abandon: no transaction was begun, so there is none to
        // roll back.
        if (!begun.Ok()) return Ids::Fail(begun.Error());
    }
    std::vector<std::int64_t> ids;
    ids.reserve(requests.size());
    for (const AccessRequest& request : requests) {
        // The values follow the order of $1 to $12. State and decision are left out, so the
        // columns' defaults apply: 'pending', 0 and NULL.
        Result<std::vector<SqlRow>> rows =
            Run(kInsert, {request.reference, request.url, request.referrer, request.client, request.user,
                          request.createdAt, request.feature, request.categories, request.rule, request.list,
                          request.justification, request.verdictFrom});
        if (!rows.Ok()) return abandon(rows.Error());
        if (rows.Value().size() != 1 || rows.Value()[0].size() != 1 || !rows.Value()[0][0]) {
            return abandon("the store did not say which id it gave the request");
        }
        ids.push_back(Number(rows.Value()[0][0]));
    }
    if (several) {
        Result<bool> committed = Commit();
        if (!committed.Ok()) return abandon(committed.Error());
    }
    return ids;
}

Result<std::vector<AccessRequest>> SqlRequestStore::List(const ListFilter& filter) {
    std::string sql = std::string("SELECT ") + std::string(kRequestColumns) + " FROM access_requests";
    std::vector<SqlValue> parameters;
    if (filter.state) {
        sql += " WHERE state = $1";
        parameters.emplace_back(std::string(StateName(*filter.state)));
    }
    // Ids rise as requests are added, so descending ids put the newest first. The limit is an
    // unsigned number, so it can be joined to the text without a parameter.
    sql += " ORDER BY id DESC LIMIT " + std::to_string(filter.limit);
    return Requests(Locked(sql, parameters));
}

Result<AccessRequest> SqlRequestStore::Find(std::int64_t id) {
    static const std::string kSelect =
        std::string("SELECT ") + std::string(kRequestColumns) + " FROM access_requests WHERE id = $1";
    Result<std::vector<SqlRow>> rows = Locked(kSelect, {id});
    if (!rows.Ok()) return Result<AccessRequest>::Fail(rows.Error());
    if (rows.Value().empty()) return Result<AccessRequest>::Fail("no request has the id " + std::to_string(id));
    return RequestFromRow(rows.Value()[0]);
}

Result<AccessRequest> SqlRequestStore::Decide(std::int64_t id, const Decision& decision, std::int64_t now) {
    static const std::string kUpdate =
        "UPDATE access_requests SET state = $2, decided_at = $3, grant_subject = $4, grant_scope = $5, "
        "grant_host = $6, grant_expires = $7 WHERE id = $1" +
        Returning();
    // Chooses every value written below. An approval for 1 day at 1800000000 expires at
    // 1800086400; a denial writes NULL for subject and scope, an empty host and 0.
    const bool approved = decision.state == RequestState::kApproved;
    // Only an approval has its days checked; a denial's are ignored.
    if (approved && (decision.days < 1 || decision.days > kMaxGrantDays)) {
        return Result<AccessRequest>::Fail("an approval lasts from 1 to " + std::to_string(kMaxGrantDays) +
                                           " days, not " + std::to_string(decision.days));
    }
    // The host an approval opens is the request's own address's (which never changes once recorded).
    Result<AccessRequest> current = Find(id);
    // An unknown id ends here, before any write. Find and the update lock separately, so another
    // decision may land between them; the update then replaces it whole, as it sets every decision
    // column.
    if (!current.Ok()) return current;
    const std::string host = approved ? HostOfUrl(current.Value().url) : std::string();
    if (approved && host.empty()) {
        return Result<AccessRequest>::Fail("the request's address names no host, so nothing can be opened for it");
    }
    // A denial clears what an earlier approval opened.
    Result<std::vector<SqlRow>> rows =
        Locked(kUpdate, {id, std::string(StateName(decision.state)), now,
                         approved ? SqlValue(std::string(SubjectName(decision.subject))) : SqlValue(),
                         approved ? SqlValue(std::string(ScopeName(decision.scope))) : SqlValue(), host,
                         approved ? now + std::int64_t{decision.days} * 86400 : std::int64_t{0}});
    if (!rows.Ok()) return Result<AccessRequest>::Fail(rows.Error());
    // Checked again because the update is a statement of its own, and an empty result has no row 0
    // to read.
    if (rows.Value().empty()) return Result<AccessRequest>::Fail("no request has the id " + std::to_string(id));
    return RequestFromRow(rows.Value()[0]);
}

Result<std::vector<AccessRequest>> SqlRequestStore::InForce(std::int64_t now, std::size_t limit) {
    // The comparison is strict: an approval that expires at 1800000000 is no longer in force when
    // now is 1800000000.
    const std::string sql = std::string("SELECT ") + std::string(kRequestColumns) +
                            " FROM access_requests WHERE state = 'approved' AND grant_expires > $1 ORDER BY id DESC "
                            "LIMIT " +
                            std::to_string(limit);
    return Requests(Locked(sql, {now}));
}

// dialect is a pointer to the SchemaStep member to run, so one loop serves both databases. A store
// at version 0 runs steps 1 and 2, one at 1 runs only step 2, and one at 2 runs none.
Result<bool> MigrateSchema(std::string_view storeName, int current, std::string_view SchemaStep::*dialect,
                           const std::function<Result<bool>(std::string_view sql, int version)>& apply) {
    if (current > SchemaVersion()) {
        return Result<bool>::Fail(std::string(storeName) + ": its schema is version " + std::to_string(current) +
                                  ", newer than this blockpage knows (" + std::to_string(SchemaVersion()) +
                                  "); run the newer blockpage, or give another store");
    }
    for (const SchemaStep& step : SchemaSteps()) {
        if (step.version <= current) continue;
        Result<bool> applied = apply(step.*dialect, step.version);
        // Stops at the first failure, since later steps build on earlier ones: step 2 alters the
        // table step 1 creates.
        if (!applied.Ok()) return applied;
    }
    return true;
}

} // namespace blockpage::server::requests
