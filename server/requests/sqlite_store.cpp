#include "server/requests/sqlite_store.h"

#include "server/requests/sql_store.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace blockpage::server::requests {

namespace {

// SQLite numbers its parameters ?1, ?2, ...; the shared statements write $1, $2, ...
std::string SqliteText(std::string_view sql) {
    std::string text(sql);
    for (char& c : text) {
        if (c == '$') c = '?';
    }
    return text;
}

class SqliteStore final : public SqlRequestStore {
public:
    SqliteStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;
    ~SqliteStore() override { sqlite3_close_v2(db_); }

    std::string Name() const override { return "sqlite:" + path_; }

    Result<bool> Exec(std::string_view sql) {
        char* message = nullptr;
        const int status = sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &message);
        if (status == SQLITE_OK) return true;
        std::string reason = message != nullptr ? message : sqlite3_errstr(status);
        sqlite3_free(message);
        return Result<bool>::Fail(Failure(status, reason));
    }

protected:
    // The write lock from the start (a reader that turns writer could find it taken and fail at once).
    Result<bool> Begin() override { return Exec("BEGIN IMMEDIATE"); }
    // A commit that fails with the lock busy leaves the transaction open: Rollback ends it.
    Result<bool> Commit() override { return Exec("COMMIT"); }
    void Rollback() override {
        if (sqlite3_get_autocommit(db_) == 0) (void)Exec("ROLLBACK");
    }

    Result<std::vector<SqlRow>> Run(std::string_view sql, const std::vector<SqlValue>& parameters) override {
        const std::string text = SqliteText(sql);
        sqlite3_stmt* statement = nullptr;
        int status = sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size()), &statement, nullptr);
        if (status != SQLITE_OK) return Result<std::vector<SqlRow>>::Fail(Failure(status, sqlite3_errmsg(db_)));
        int index = 1;
        for (const SqlValue& value : parameters) {
            if (const auto* number = std::get_if<std::int64_t>(&value)) {
                status = sqlite3_bind_int64(statement, index, *number);
            } else if (const auto* string = std::get_if<std::string>(&value)) {
                status = sqlite3_bind_text(statement, index, string->data(), static_cast<int>(string->size()),
                                           SQLITE_TRANSIENT);
            } else {
                status = sqlite3_bind_null(statement, index);
            }
            if (status != SQLITE_OK) break;
            ++index;
        }
        std::vector<SqlRow> rows;
        while (status == SQLITE_OK || status == SQLITE_ROW) {
            status = sqlite3_step(statement);
            if (status != SQLITE_ROW) break;
            SqlRow& row = rows.emplace_back();
            const int columns = sqlite3_column_count(statement);
            for (int column = 0; column < columns; ++column) {
                if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
                    row.emplace_back();
                } else {
                    const unsigned char* value = sqlite3_column_text(statement, column);
                    row.emplace_back(std::string(reinterpret_cast<const char*>(value),
                                                 static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
                }
            }
        }
        const std::string reason = status == SQLITE_DONE ? std::string() : sqlite3_errmsg(db_);
        sqlite3_finalize(statement);
        if (status != SQLITE_DONE) return Result<std::vector<SqlRow>>::Fail(Failure(status, reason));
        return rows;
    }

private:
    std::string Failure(int status, std::string_view reason) const {
        std::string line = Name() + ": ";
        switch (status & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            line += "the store is locked by another writer";
            break;
        case SQLITE_FULL:
            line += "the disk is full";
            break;
        case SQLITE_READONLY:
            line += "the store cannot be written";
            break;
        default:
            line += std::string(reason);
            return line;
        }
        return line + " (" + std::string(reason) + ")";
    }

    sqlite3* db_;
    std::string path_;
};

// file with its folder's links resolved. SQLite's SQLITE_OPEN_NOFOLLOW refuses a link anywhere on the path, and the
// folder's are the administrator's (under systemd's DynamicUser, /var/lib/blockpage links to
// /var/lib/private/blockpage): only the file itself may not be one.
std::string WithFolderResolved(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    char* real = ::realpath(folder.c_str(), nullptr);
    if (real == nullptr) return file; // the open fails then, and says why
    std::string resolved(real);
    std::free(real);
    if (resolved.back() != '/') resolved += '/';
    return resolved + file.substr(slash == std::string::npos ? 0 : slash + 1);
}

} // namespace

Result<std::unique_ptr<RequestStore>> OpenSqliteStore(std::string_view path) {
    using Opened = Result<std::unique_ptr<RequestStore>>;
    const std::string file(path);
    if (file.empty()) return Opened::Fail("sqlite: names no file (sqlite:/var/lib/blockpage/requests.db)");
    // Made for the server's user alone: requests name users and what they wanted to reach. SQLite gives its
    // journal files the database's mode.
    const std::string resolved = WithFolderResolved(file);
    const int made = ::open(resolved.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made >= 0) ::close(made);
    sqlite3* db = nullptr;
    const int status = sqlite3_open_v2(resolved.c_str(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (status != SQLITE_OK) {
        const std::string reason = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(status);
        sqlite3_close_v2(db);
        return Opened::Fail("sqlite:" + file + ": cannot open it (" + reason + ")");
    }
    auto store = std::make_unique<SqliteStore>(db, file);
    // A request is acknowledged only once it is on the disk: WAL with a sync at every commit.
    sqlite3_busy_timeout(db, 5000);
    for (const std::string_view pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL"}) {
        Result<bool> set = store->Exec(pragma);
        if (!set.Ok()) return Opened::Fail(set.Error());
    }
    // One writer migrates: the others wait for its transaction, then find the schema made.
    Result<bool> begun = store->Exec("BEGIN IMMEDIATE");
    if (!begun.Ok()) return Opened::Fail(begun.Error());
    int version = 0;
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            version = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    Result<bool> migrated = MigrateSchema(
        store->Name(), version, &SchemaStep::sqlite, [&](std::string_view sql, int stepVersion) -> Result<bool> {
            Result<bool> ran = store->Exec(sql);
            if (!ran.Ok()) return ran;
            return store->Exec("PRAGMA user_version = " + std::to_string(stepVersion));
        });
    if (!migrated.Ok()) {
        (void)store->Exec("ROLLBACK");
        return Opened::Fail(migrated.Error());
    }
    Result<bool> committed = store->Exec("COMMIT");
    if (!committed.Ok()) return Opened::Fail(committed.Error());
    return Opened(std::move(store));
}

} // namespace blockpage::server::requests
