// The access-request store on each database: what a request holds comes back as given, decisions and the
// standing passes they make, schema versions, and the faults a store meets (locked, read-only, gone, newer).
// SQLite runs always; PostgreSQL where BLOCKPAGE_TEST_POSTGRESQL names a server (postgresql_test.py starts one).
#include "../../support/scratch_folder.h"
#include "server/requests/approval_set.h"
#include "server/requests/postgresql_store.h"
#include "server/requests/request_store.h"
#include "server/requests/schema.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace blockpage::server::requests {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed with everything in it when the test program ends (each test's store files
// stay there to be looked at while it runs).
fs::path FreshFolder() {
    static std::vector<std::unique_ptr<blockpage::test::ScratchFolder>> folders;
    folders.push_back(std::make_unique<blockpage::test::ScratchFolder>("blockpage-store"));
    return folders.back()->Path();
}
AccessRequest Sample(std::string url = "http://Casino.Example:8080/play?x=1", std::string client = "192.0.2.7") {
    AccessRequest request;
    request.reference = "R7K2-9QX4";
    request.url = std::move(url);
    request.referrer = "http://search.example/?q=casino";
    request.client = std::move(client);
    request.user = "pupil";
    request.createdAt = 1'800'000'000;
    request.feature = "web-site-control";
    request.categories = "Gambling";
    request.rule = "school";
    request.list = "gambling.txt";
    request.justification = "for a report on odds";
    return request;
}

// Each database the run has: SQLite in a fresh folder, and PostgreSQL when a server is given.
std::vector<std::string> StoreNames(const fs::path& folder) {
    std::vector<std::string> names{"sqlite:" + (folder / "requests.db").string()};
    if (const char* uri = std::getenv("BLOCKPAGE_TEST_POSTGRESQL"); uri != nullptr && *uri != '\0') {
        names.emplace_back(uri);
    }
    return names;
}

std::unique_ptr<RequestStore> Open(const std::string& name) {
    Result<std::unique_ptr<RequestStore>> store = OpenRequestStore(name);
    EXPECT_TRUE(store.Ok()) << store.Error();
    return store.Ok() ? std::move(store).Value() : nullptr;
}

TEST(RequestStore, KeepsEveryFieldAsGivenMarkupAndControlBytesIncluded) {
    const fs::path folder = FreshFolder();
    for (const std::string& name : StoreNames(folder)) {
        SCOPED_TRACE(name);
        auto store = Open(name);
        ASSERT_TRUE(store);
        AccessRequest hostile = Sample();
        hostile.justification =
            std::string("<script>alert(1)</script>\r\nX-Header: y\t\x01 'quote\" ; DROP TABLE x;--") +
            "\xE2\x80\xAE rtl \xF0\x9F\x98\x80";
        hostile.user = "a'b\"c";
        hostile.verdictFrom = "icap+form";
        const Result<std::int64_t> id = store->Add(hostile);
        ASSERT_TRUE(id.Ok()) << id.Error();
        const Result<AccessRequest> found = store->Find(id.Value());
        ASSERT_TRUE(found.Ok()) << found.Error();
        EXPECT_EQ(found.Value().justification, hostile.justification);
        EXPECT_EQ(found.Value().user, hostile.user);
        EXPECT_EQ(found.Value().url, hostile.url);
        EXPECT_EQ(found.Value().reference, hostile.reference);
        EXPECT_EQ(found.Value().createdAt, hostile.createdAt);
        EXPECT_EQ(found.Value().verdictFrom, "icap+form");
        EXPECT_EQ(found.Value().categories, "Gambling");
        EXPECT_EQ(found.Value().state, RequestState::kPending);
        EXPECT_FALSE(found.Value().grantSubject);
    }
}

// Runs sql on the database name names through a connection of its own, as another program would: true once done.
bool RunElsewhere(const std::string& name, const std::string& sql) {
    if (name.starts_with("sqlite:")) {
        sqlite3* db = nullptr;
        const bool opened = sqlite3_open(name.substr(7).c_str(), &db) == SQLITE_OK;
        const bool ran = opened && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ran;
    }
    PGconn* connection = PQconnectdb(name.c_str());
    PGresult* result = PQexec(connection, sql.c_str());
    const bool ran = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    PQfinish(connection);
    return ran;
}

// A trigger that refuses a request whose justification is "refused", in each dialect, and the statement that drops
// it: a write that fails at a chosen row.
std::pair<std::string, std::string> RefusingTrigger(const std::string& name) {
    if (name.starts_with("sqlite:")) {
        return {"CREATE TRIGGER refuse_marked BEFORE INSERT ON access_requests WHEN NEW.justification = 'refused' "
                "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END",
                "DROP TRIGGER refuse_marked"};
    }
    return {"CREATE FUNCTION refuse_marked() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.justification = "
            "'refused' THEN RAISE EXCEPTION 'refused by the test'; END IF; RETURN NEW; END $$; CREATE TRIGGER "
            "refuse_marked BEFORE INSERT ON access_requests FOR EACH ROW EXECUTE FUNCTION refuse_marked()",
            "DROP TRIGGER refuse_marked ON access_requests; DROP FUNCTION refuse_marked()"};
}

// Several requests at once are one transaction: all are recorded, with their ids in order, or, when one is refused
// part-way, none of them is; the store then goes on.
TEST(RequestStore, SeveralRequestsAreRecordedTogetherOrNotAtAll) {
    const fs::path folder = FreshFolder();
    for (const std::string& name : StoreNames(folder)) {
        SCOPED_TRACE(name);
        auto store = Open(name);
        ASSERT_TRUE(store);
        const auto count = [&] { return store->List(ListFilter{std::nullopt, 1'000'000}).Value().size(); };
        const auto batch = [](const std::string& prefix) {
            std::vector<AccessRequest> requests(5, Sample());
            for (std::size_t i = 0; i < requests.size(); ++i)
                requests[i].reference = prefix + std::to_string(i);
            return requests;
        };
        const std::size_t before = count();
        const std::vector<AccessRequest> first = batch("A");
        const Result<std::vector<std::int64_t>> ids = store->AddAll(first);
        ASSERT_TRUE(ids.Ok()) << ids.Error();
        ASSERT_EQ(ids.Value().size(), first.size());
        for (std::size_t i = 0; i < first.size(); ++i) {
            EXPECT_EQ(store->Find(ids.Value()[i]).Value().reference, first[i].reference);
            if (i > 0) {
                EXPECT_GT(ids.Value()[i], ids.Value()[i - 1]);
            }
        }
        EXPECT_EQ(count(), before + first.size());

        const auto [trigger, drop] = RefusingTrigger(name);
        ASSERT_TRUE(RunElsewhere(name, trigger));
        std::vector<AccessRequest> second = batch("B");
        second[3].justification = "refused";
        const Result<std::vector<std::int64_t>> refused = store->AddAll(second);
        const bool dropped = RunElsewhere(name, drop);
        ASSERT_FALSE(refused.Ok());
        EXPECT_NE(refused.Error().find("refused by the test"), std::string::npos) << refused.Error();
        EXPECT_EQ(refused.Error().find('\n'), std::string::npos);
        EXPECT_EQ(count(), before + first.size()) << "the rows before the refused one were kept";
        ASSERT_TRUE(dropped);

        second[3].justification = "now given";
        ASSERT_TRUE(store->AddAll(second).Ok());
        EXPECT_EQ(count(), before + first.size() + second.size());
    }
}

TEST(RequestStore, ListsNewestFirstByStateAndFindsNoUnknownId) {
    const fs::path folder = FreshFolder();
    for (const std::string& name : StoreNames(folder)) {
        SCOPED_TRACE(name);
        auto store = Open(name);
        ASSERT_TRUE(store);
        std::vector<std::int64_t> ids;
        for (int i = 0; i < 3; ++i)
            ids.push_back(store->Add(Sample("http://site" + std::to_string(i) + ".example/")).Value());
        ASSERT_TRUE(store->Decide(ids[1], Decision{RequestState::kDenied}, 1'800'000'100).Ok());
        const auto pending = store->List(ListFilter{RequestState::kPending, 100});
        ASSERT_TRUE(pending.Ok()) << pending.Error();
        ASSERT_GE(pending.Value().size(), 2U);
        EXPECT_EQ(pending.Value()[0].id, ids[2]);
        for (const AccessRequest& r : pending.Value())
            EXPECT_NE(r.id, ids[1]);
        const auto limited = store->List(ListFilter{std::nullopt, 1});
        ASSERT_TRUE(limited.Ok());
        EXPECT_EQ(limited.Value().size(), 1U);
        const Result<AccessRequest> missing = store->Find(ids[2] + 1000);
        ASSERT_FALSE(missing.Ok());
        EXPECT_NE(missing.Error().find("no request has the id"), std::string::npos) << missing.Error();
    }
}

// The standing passes an approval makes, as the server checks them (the approvals in force, loaded from the store):
// whom and what it opens, until when, and a denial that revokes it.
TEST(RequestStore, ApprovalsOpenWhatTheySayForAsLongAsTheySay) {
    constexpr std::int64_t kNow = 1'800'000'000;
    constexpr std::int64_t kDay = 86'400;
    struct Row {
        const char* what;
        GrantSubject subject;
        GrantScope scope;
        const char* client;
        const char* user;
        const char* host;
        const char* url;
        std::int64_t at;
        bool allowed;
    };
    const char* url = "http://Casino.Example:8080/play?x=1";
    const Row rows[] = {
        {"the client, the host, another page", GrantSubject::kClient, GrantScope::kHost, "192.0.2.7", "pupil",
         "casino.example", "http://casino.example/other", kNow + 10, true},
        {"the host's name in capitals, with a trailing dot", GrantSubject::kClient, GrantScope::kHost, "192.0.2.7",
         "pupil", "CASINO.example.", "http://casino.example/", kNow + 10, true},
        {"another client", GrantSubject::kClient, GrantScope::kHost, "192.0.2.8", "", "casino.example",
         "http://casino.example/", kNow + 10, false},
        {"another host", GrantSubject::kClient, GrantScope::kHost, "192.0.2.7", "pupil", "casino.example.evil",
         "http://casino.example.evil/", kNow + 10, false},
        {"a subdomain", GrantSubject::kClient, GrantScope::kHost, "192.0.2.7", "pupil", "www.casino.example",
         "http://www.casino.example/", kNow + 10, false},
        {"the user, from another address", GrantSubject::kClient, GrantScope::kHost, "198.51.100.9", "pupil",
         "casino.example", "http://casino.example/", kNow + 10, true},
        {"the address, another user", GrantSubject::kClient, GrantScope::kHost, "192.0.2.7", "teacher",
         "casino.example", "http://casino.example/", kNow + 10, false},
        {"everyone", GrantSubject::kEveryone, GrantScope::kHost, "198.51.100.1", "pupil", "casino.example",
         "http://casino.example/", kNow + 10, true},
        {"everyone, a client the server could not name", GrantSubject::kEveryone, GrantScope::kHost, "-", "",
         "casino.example", "http://casino.example/", kNow + 10, true},
        {"the client, one the server could not name, with the user", GrantSubject::kClient, GrantScope::kHost, "-",
         "pupil", "casino.example", "http://casino.example/", kNow + 10, false},
        {"url scope, that url", GrantSubject::kClient, GrantScope::kUrl, "192.0.2.7", "pupil", "casino.example", url,
         kNow + 10, true},
        {"url scope, another url", GrantSubject::kClient, GrantScope::kUrl, "192.0.2.7", "pupil", "casino.example",
         "http://Casino.Example:8080/play?x=2", kNow + 10, false},
        {"the last second", GrantSubject::kClient, GrantScope::kHost, "192.0.2.7", "pupil", "casino.example",
         "http://casino.example/", kNow + 2 * kDay - 1, true},
        {"expired", GrantSubject::kClient, GrantScope::kHost, "192.0.2.7", "pupil", "casino.example",
         "http://casino.example/", kNow + 2 * kDay, false},
    };
    const fs::path folder = FreshFolder();
    for (const std::string& name : StoreNames(folder)) {
        for (const Row& row : rows) {
            SCOPED_TRACE(name + ": " + row.what);
            auto store = Open(name);
            ASSERT_TRUE(store);
            const std::int64_t id = store->Add(Sample(url)).Value();
            const Result<AccessRequest> decided =
                store->Decide(id, Decision{RequestState::kApproved, row.subject, row.scope, 2}, kNow);
            ASSERT_TRUE(decided.Ok()) << decided.Error();
            EXPECT_EQ(decided.Value().grantHost, "casino.example");
            EXPECT_EQ(decided.Value().grantExpires, kNow + 2 * kDay);
            // Asked at row.at of a snapshot loaded then, or loaded at kNow and kept since (the store unreadable),
            // past a block of the request's feature (another, or any: a helper whose ACL names none).
            const auto allows = [&](std::int64_t loadedAt, std::string_view feature = "web-site-control") {
                const auto inForce = store->InForce(loadedAt, 1000);
                EXPECT_TRUE(inForce.Ok()) << inForce.Error();
                const auto snapshot = ApprovalSet::Build(inForce.Value(), loadedAt);
                return ApprovalSet::Allows(*snapshot, row.client, row.user, row.host, row.url, feature, row.at);
            };
            EXPECT_EQ(allows(row.at), row.allowed);
            EXPECT_EQ(allows(kNow), row.allowed);
            EXPECT_FALSE(allows(row.at, "anti-malware"));
            EXPECT_EQ(allows(row.at, ""), row.allowed);
            // A denial takes back what the approval opened.
            ASSERT_TRUE(store->Decide(id, Decision{RequestState::kDenied}, kNow + 1).Ok());
            EXPECT_FALSE(allows(row.at));
        }
    }
}

// The server's side: approvals made while it runs reach it within the interval, and so do denials; a blocked
// request they cover goes through, any other is the next gate's (none here: blocked).
TEST(RequestStore, ApprovalsReachTheRunningServerAndLetItsRequestsThrough) {
    const fs::path folder = FreshFolder();
    auto store = Open("sqlite:" + (folder / "requests.db").string());
    ASSERT_TRUE(store);
    const std::int64_t id = store->Add(Sample("http://casino.example/play")).Value();
    ApprovalSet approvals(*store, std::chrono::milliseconds(20));
    const ApprovalGate gate(approvals, nullptr);
    RequestView view;
    view.client = "192.0.2.7";
    view.user = "pupil";
    view.blockedUrl = "http://casino.example/other";
    const pages::Verdict verdict;
    const auto decide = [&] { return gate.Decide(view, "web-site-control", verdict, false); };
    const auto becomes = [&](WarnGate::Decision wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (decide() != wanted && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return decide() == wanted;
    };
    EXPECT_EQ(decide(), WarnGate::Decision::kBlock);
    ASSERT_TRUE(store->Decide(id, Decision{RequestState::kApproved}, std::time(nullptr)).Ok());
    EXPECT_TRUE(becomes(WarnGate::Decision::kThrough));
    view.user = "someone-else";
    EXPECT_EQ(decide(), WarnGate::Decision::kBlock);
    view.user = "pupil";
    view.client = "-"; // a client the server could not name is never let through
    EXPECT_EQ(decide(), WarnGate::Decision::kBlock);
    view.client = "192.0.2.7";
    ASSERT_TRUE(store->Decide(id, Decision{RequestState::kDenied}, std::time(nullptr)).Ok());
    EXPECT_TRUE(becomes(WarnGate::Decision::kBlock));
    EXPECT_GE(gate.Honoured(), 1U);
}

TEST(RequestStore, RefusesApprovalsOutsideTheirBoundsAndAddressesWithoutAHost) {
    const fs::path folder = FreshFolder();
    for (const std::string& name : StoreNames(folder)) {
        SCOPED_TRACE(name);
        auto store = Open(name);
        ASSERT_TRUE(store);
        const std::int64_t id = store->Add(Sample()).Value();
        for (const int days : {0, -1, kMaxGrantDays + 1}) {
            const auto decided =
                store->Decide(id, Decision{RequestState::kApproved, GrantSubject::kClient, GrantScope::kHost, days}, 1);
            EXPECT_FALSE(decided.Ok()) << days;
        }
        EXPECT_TRUE(
            store
                ->Decide(id, Decision{RequestState::kApproved, GrantSubject::kClient, GrantScope::kHost, kMaxGrantDays},
                         1)
                .Ok());
        const std::int64_t hostless = store->Add(Sample("not an address")).Value();
        EXPECT_FALSE(store->Decide(hostless, Decision{RequestState::kApproved}, 1).Ok());
        EXPECT_EQ(store->Find(hostless).Value().state, RequestState::kPending);
    }
}

TEST(RequestStore, ManyWritersAtOnceLoseNothing) {
    const fs::path folder = FreshFolder();
    for (const std::string& name : StoreNames(folder)) {
        SCOPED_TRACE(name);
        // Two stores on one database, as two servers: every acknowledged request is there, once.
        auto first = Open(name);
        auto second = Open(name);
        ASSERT_TRUE(first && second);
        const std::size_t before = first->List(ListFilter{std::nullopt, 100000}).Value().size();
        std::vector<std::thread> writers;
        std::atomic<int> acknowledged{0};
        for (int t = 0; t < 8; ++t) {
            writers.emplace_back([&, t] {
                RequestStore& store = t % 2 == 0 ? *first : *second;
                for (int i = 0; i < 25; ++i) {
                    if (store.Add(Sample()).Ok()) ++acknowledged;
                }
            });
        }
        for (std::thread& writer : writers)
            writer.join();
        EXPECT_EQ(acknowledged.load(), 200);
        EXPECT_EQ(first->List(ListFilter{std::nullopt, 100000}).Value().size(), before + 200);
    }
}

TEST(RequestStore, SqliteFileIsPrivateAndInWalMode) {
    const fs::path folder = FreshFolder();
    const fs::path file = folder / "requests.db";
    ASSERT_TRUE(Open("sqlite:" + file.string()));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
    sqlite3_finalize(statement);
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), SchemaVersion());
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

// A store of the first schema is brought up to date at start: its requests keep every field and read as the form's
// (the user's claim), since nothing then said where their verdict came from.
TEST(RequestStore, AStoreOfTheFirstSchemaIsBroughtUpToDate) {
    const fs::path file = FreshFolder() / "requests.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const std::string first = std::string(SchemaSteps()[0].sqlite) +
                              "; INSERT INTO access_requests (reference, url, referrer, client, user_name, created_at, "
                              "feature, categories, rule, list, justification) VALUES ('R1', 'http://a.test/', '', "
                              "'192.0.2.1', '', 1800000000, 'anti-malware', '9:1', '', '', 'old'); PRAGMA "
                              "user_version = 1";
    ASSERT_EQ(sqlite3_exec(db, first.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    auto store = Open("sqlite:" + file.string());
    ASSERT_TRUE(store);
    const Result<AccessRequest> old = store->Find(1);
    ASSERT_TRUE(old.Ok()) << old.Error();
    EXPECT_EQ(old.Value().verdictFrom, "form");
    EXPECT_EQ(old.Value().feature, "anti-malware");
    EXPECT_EQ(old.Value().justification, "old");
    AccessRequest sealed = Sample();
    sealed.verdictFrom = "page";
    const Result<std::int64_t> id = store->Add(sealed);
    ASSERT_TRUE(id.Ok()) << id.Error();
    EXPECT_EQ(store->Find(id.Value()).Value().verdictFrom, "page");
}

// Faults of an SQLite store: each is one line, and nothing is half written.
TEST(RequestStore, SqliteFaultsAreOneLineAndLeaveNothingHalfWritten) {
    const fs::path folder = FreshFolder();
    const fs::path file = folder / "requests.db";
    {
        // Locked: another writer holds the write lock past the wait.
        auto store = Open("sqlite:" + file.string());
        ASSERT_TRUE(store);
        const std::size_t before = store->List(ListFilter{}).Value().size();
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        const Result<std::int64_t> locked = store->Add(Sample());
        ASSERT_FALSE(locked.Ok());
        EXPECT_NE(locked.Error().find("locked"), std::string::npos) << locked.Error();
        EXPECT_EQ(locked.Error().find('\n'), std::string::npos);
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        EXPECT_EQ(store->List(ListFilter{}).Value().size(), before);
        EXPECT_TRUE(store->Add(Sample()).Ok());
    }
    {
        // A newer schema than this program knows is refused, naming both versions.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        const std::string newer = "PRAGMA user_version = " + std::to_string(SchemaVersion() + 1);
        ASSERT_EQ(sqlite3_exec(db, newer.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        const auto refused = OpenRequestStore("sqlite:" + file.string());
        ASSERT_FALSE(refused.Ok());
        EXPECT_NE(refused.Error().find("newer than this blockpage knows"), std::string::npos) << refused.Error();
    }
    {
        // A folder reached through a link is taken (systemd's state folder under DynamicUser is one).
        fs::create_directory_symlink(folder, folder / "linked");
        EXPECT_TRUE(Open("sqlite:" + (folder / "linked" / "other.db").string()));
        EXPECT_TRUE(fs::exists(folder / "other.db"));
        // A link as the file, a folder that is not there, a name that is no store.
        fs::create_symlink(file, folder / "link.db");
        for (const std::string& name : std::vector<std::string>{
                 "sqlite:" + (folder / "link.db").string(), "sqlite:" + (folder / "missing" / "x.db").string(),
                 std::string("sqlite:"), std::string("mysql://x/y"), std::string("requests.db")}) {
            const auto refused = OpenRequestStore(name);
            EXPECT_FALSE(refused.Ok()) << name;
            if (!refused.Ok()) {
                EXPECT_EQ(refused.Error().find('\n'), std::string::npos);
            }
        }
    }
}

TEST(RequestStore, PasswordsAreMaskedInEveryName) {
    const struct {
        const char* uri;
        const char* masked;
    } rows[] = {
        {"postgresql://user:secret@db.example/requests", "postgresql://user:***@db.example/requests"},
        {"postgresql://user@db.example/requests", "postgresql://user@db.example/requests"},
        {"postgresql://db.example/requests?password=secret&sslmode=require",
         "postgresql://db.example/requests?password=***&sslmode=require"},
        {"postgres://u:p%40ss@[::1]:5432/r", "postgres://u:***@[::1]:5432/r"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(MaskedUri(row.uri), row.masked);
    const auto refused = OpenRequestStore("postgresql://user:secret@127.0.0.1:1/requests");
    ASSERT_FALSE(refused.Ok());
    EXPECT_EQ(refused.Error().find("secret"), std::string::npos) << refused.Error();
}

// The database restarted under the store: calls fail with one line while it is down, succeed again once it is
// back (the store reconnects), and nothing acknowledged is lost.
TEST(RequestStore, PostgresqlRestartLosesNothingAcknowledged) {
    const char* uri = std::getenv("BLOCKPAGE_TEST_POSTGRESQL");
    const char* restart = std::getenv("BLOCKPAGE_TEST_POSTGRESQL_RESTART");
    if (uri == nullptr || restart == nullptr) GTEST_SKIP() << "no PostgreSQL server given (postgresql_test.py)";
    auto store = Open(uri);
    ASSERT_TRUE(store);
    const std::size_t before = store->List(ListFilter{std::nullopt, 100000}).Value().size();
    std::atomic<bool> done{false};
    std::atomic<int> acknowledged{0};
    std::atomic<int> refused{0};
    std::thread writer([&] {
        while (!done) {
            const Result<std::int64_t> id = store->Add(Sample());
            if (id.Ok()) {
                ++acknowledged;
            } else {
                ++refused;
                EXPECT_EQ(id.Error().find('\n'), std::string::npos) << id.Error();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    });
    EXPECT_EQ(std::system(restart), 0);
    // Writes go on after the restart.
    const int afterRestart = acknowledged.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (acknowledged.load() < afterRestart + 20 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(acknowledged.load(), afterRestart + 20) << "no writes after the restart";
    done = true;
    writer.join();
    EXPECT_EQ(store->List(ListFilter{std::nullopt, 1000000}).Value().size(), before + acknowledged.load());
}

} // namespace
} // namespace blockpage::server::requests
