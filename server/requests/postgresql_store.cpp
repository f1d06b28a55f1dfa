#include "server/requests/postgresql_store.h"

#include "server/requests/sql_store.h"

#include <libpq-fe.h>

#include <array>
#include <memory>
#include <string>

namespace blockpage::server::requests {

namespace {

// libpq's messages end with a line break and may run over several lines: the first line says it.
std::string FirstLine(const char* message) {
    std::string line = message != nullptr ? message : "";
    line = line.substr(0, line.find('\n'));
    return line.empty() ? std::string("no reason given") : line;
}

struct ResultDeleter {
    void operator()(PGresult* result) const noexcept { PQclear(result); }
};
using ResultHandle = std::unique_ptr<PGresult, ResultDeleter>;

class PostgresqlStore final : public SqlRequestStore {
public:
    PostgresqlStore(PGconn* connection, std::string name) : connection_(connection), name_(std::move(name)) {}
    PostgresqlStore(const PostgresqlStore&) = delete;
    PostgresqlStore& operator=(const PostgresqlStore&) = delete;
    ~PostgresqlStore() override { PQfinish(connection_); }

    std::string Name() const override { return name_; }

    // Statements without parameters, several in one text (the schema's steps).
    Result<bool> Exec(std::string_view sql) {
        if (!Connected()) return Result<bool>::Fail(Lost());
        const ResultHandle result(PQexec(connection_, std::string(sql).c_str()));
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
        return Result<bool>::Fail(name_ + ": " + FirstLine(PQresultErrorMessage(result.get())));
    }

    Result<int> SchemaVersionInStore() {
        const ResultHandle result(PQexec(connection_, "SELECT coalesce(max(version), 0) FROM blockpage_schema"));
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) {
            return Result<int>::Fail(name_ + ": " + FirstLine(PQresultErrorMessage(result.get())));
        }
        return std::atoi(PQgetvalue(result.get(), 0, 0));
    }

protected:
    Result<bool> Begin() override {
        Result<bool> begun = Exec("BEGIN");
        transaction_ = begun.Ok();
        return begun;
    }
    Result<bool> Commit() override {
        Result<bool> committed = Exec("COMMIT");
        if (committed.Ok()) transaction_ = false;
        return committed;
    }
    // A transaction on a lost connection was rolled back by the server.
    void Rollback() override {
        if (PQstatus(connection_) == CONNECTION_OK && PQtransactionStatus(connection_) != PQTRANS_IDLE)
            (void)Exec("ROLLBACK");
        transaction_ = false;
    }

    Result<std::vector<SqlRow>> Run(std::string_view sql, const std::vector<SqlValue>& parameters) override {
        using Rows = Result<std::vector<SqlRow>>;
        if (!Connected()) return Rows::Fail(Lost());
        std::vector<std::string> texts(parameters.size());
        std::vector<const char*> values(parameters.size(), nullptr);
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            if (const auto* number = std::get_if<std::int64_t>(&parameters[i])) {
                texts[i] = std::to_string(*number);
                values[i] = texts[i].c_str();
            } else if (const auto* string = std::get_if<std::string>(&parameters[i])) {
                values[i] = string->c_str();
            }
        }
        // A statement that fails with the connection (the server went away) is not sent again: it may have
        // committed before the answer was lost. The next call reconnects.
        const ResultHandle result(PQexecParams(connection_, std::string(sql).c_str(), static_cast<int>(values.size()),
                                               nullptr, values.data(), nullptr, nullptr, 0));
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            return Rows::Fail(name_ + ": " + FirstLine(PQresultErrorMessage(result.get())));
        }
        std::vector<SqlRow> rows(static_cast<std::size_t>(PQntuples(result.get())));
        const int columns = PQnfields(result.get());
        for (std::size_t row = 0; row < rows.size(); ++row) {
            rows[row].reserve(static_cast<std::size_t>(columns));
            for (int column = 0; column < columns; ++column) {
                const int r = static_cast<int>(row);
                if (PQgetisnull(result.get(), r, column) != 0) {
                    rows[row].emplace_back();
                } else {
                    rows[row].emplace_back(std::string(PQgetvalue(result.get(), r, column),
                                                       static_cast<std::size_t>(PQgetlength(result.get(), r, column))));
                }
            }
        }
        return rows;
    }

private:
    // Whether the connection is up, after one attempt to make it again if it was lost (not inside a transaction:
    // the statements after it would run outside it).
    bool Connected() {
        if (PQstatus(connection_) == CONNECTION_OK) return true;
        if (transaction_) return false;
        PQreset(connection_);
        return PQstatus(connection_) == CONNECTION_OK;
    }
    std::string Lost() const {
        return name_ + ": cannot reach the database (" + FirstLine(PQerrorMessage(connection_)) + ")";
    }

    PGconn* connection_;
    std::string name_;
    bool transaction_ = false; // between Begin and Commit or Rollback
};

} // namespace

std::string MaskedUri(std::string_view uri) {
    std::string masked(uri);
    const std::size_t scheme = masked.find("://");
    if (scheme != std::string::npos) {
        const std::size_t authorityEnd = masked.find_first_of("/?#", scheme + 3);
        const std::size_t at = masked.rfind('@', authorityEnd == std::string::npos ? masked.size() : authorityEnd);
        if (at != std::string::npos && at > scheme) {
            const std::size_t colon = masked.find(':', scheme + 3);
            if (colon != std::string::npos && colon < at) masked.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // A password given as a query parameter.
    for (std::size_t found = masked.find("password="); found != std::string::npos;
         found = masked.find("password=", found + 1)) {
        const std::size_t end = masked.find('&', found);
        masked.replace(found + 9, (end == std::string::npos ? masked.size() : end) - found - 9, "***");
    }
    return masked;
}

Result<std::unique_ptr<RequestStore>> OpenPostgresqlStore(std::string_view uri) {
    using Opened = Result<std::unique_ptr<RequestStore>>;
    const std::string text(uri);
    // A short connect time-out unless the URI sets one (its own values come after and win).
    const std::array<const char*, 3> keywords{"connect_timeout", "dbname", nullptr};
    const std::array<const char*, 3> values{"5", text.c_str(), nullptr};
    PGconn* connection = PQconnectdbParams(keywords.data(), values.data(), 1);
    auto store = std::make_unique<PostgresqlStore>(connection, MaskedUri(uri));
    if (connection == nullptr || PQstatus(connection) != CONNECTION_OK) {
        return Opened::Fail(store->Name() + ": cannot connect (" + FirstLine(PQerrorMessage(connection)) + ")");
    }
    // The server's notices ("already exists, skipping") are not errors: libpq would print them on standard error.
    PQsetNoticeProcessor(
        connection, [](void*, const char*) {}, nullptr);
    // Instances starting together: one migrates under the lock, the others then find the schema made.
    Result<bool> ran = store->Exec("BEGIN; SELECT pg_advisory_xact_lock(7370302616389485413); "
                                   "CREATE TABLE IF NOT EXISTS blockpage_schema (version INTEGER NOT NULL)");
    if (!ran.Ok()) return Opened::Fail(ran.Error());
    Result<int> version = store->SchemaVersionInStore();
    Result<bool> migrated = version.Ok()
                                ? MigrateSchema(store->Name(), version.Value(), &SchemaStep::postgresql,
                                                [&](std::string_view sql, int stepVersion) -> Result<bool> {
                                                    Result<bool> step = store->Exec(sql);
                                                    if (!step.Ok()) return step;
                                                    return store->Exec("DELETE FROM blockpage_schema; INSERT INTO "
                                                                       "blockpage_schema (version) VALUES (" +
                                                                       std::to_string(stepVersion) + ")");
                                                })
                                : Result<bool>::Fail(version.Error());
    if (!migrated.Ok()) {
        (void)store->Exec("ROLLBACK");
        return Opened::Fail(migrated.Error());
    }
    ran = store->Exec("COMMIT");
    if (!ran.Ok()) return Opened::Fail(ran.Error());
    return Opened(std::move(store));
}

} // namespace blockpage::server::requests
