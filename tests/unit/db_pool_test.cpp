#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <set>

#include "app/migration.hpp"
#include "db/url.hpp"
#include "db_support.hpp"

namespace kelmora::db {
namespace {

namespace asio = boost::asio;
using test::DbIoThreads;
using test::DbSignals;
using test::DbTempDir;

struct JobRecord {
    std::atomic<sqlite3*> handle{nullptr};
    std::atomic<std::thread::id> thread{};
};

// A coroutine that runs one job which waits at its gate, then reports where it resumed.
std::future<std::pair<std::optional<DbError>, std::thread::id>> spawn_job(asio::any_io_executor ex,
                                                                          DbPool& pool,
                                                                          DbSignals& sig,
                                                                          const std::string& name,
                                                                          JobRecord& record) {
    return asio::co_spawn(
        ex,
        [&pool, &sig, name,
         &record]() -> asio::awaitable<std::pair<std::optional<DbError>, std::thread::id>> {
            auto err = co_await pool.submit([&](Connection& c) {
                record.handle = c.handle();
                record.thread = std::this_thread::get_id();
                sig.bump("started");
                sig.bump("started:" + name);
                sig.wait_gate(name);
            });
            co_return std::make_pair(std::move(err), std::this_thread::get_id());
        },
        asio::use_future);
}

TEST(DbPool, EleventhJobWaitsForAReturnedConnectionInArrivalOrder) {
    DbTempDir dir;
    auto pool = test::open_file_pool(dir.file("p.db"));
    DbIoThreads io(3);
    DbSignals sig;

    std::vector<JobRecord> records(12);
    std::vector<std::future<std::pair<std::optional<DbError>, std::thread::id>>> done;
    for (int i = 0; i < 10; ++i)
        done.push_back(
            spawn_job(io.ctx().get_executor(), *pool, sig, std::to_string(i), records[i]));
    sig.wait_for("started", 10);

    // Both wait; spawned on one strand, the eleventh is queued before the twelfth.
    auto strand = asio::make_strand(io.ctx());
    done.push_back(spawn_job(strand, *pool, sig, "10", records[10]));
    done.push_back(spawn_job(strand, *pool, sig, "11", records[11]));
    EXPECT_EQ(sig.count("started"), 10);

    sig.open("3");
    sig.wait_for("started:10", 1);
    EXPECT_EQ(records[10].handle.load(), records[3].handle.load());
    EXPECT_EQ(sig.count("started:11"), 0);  // all ten connections are busy again

    sig.open("10");
    sig.wait_for("started:11", 1);
    EXPECT_EQ(records[11].handle.load(), records[10].handle.load());

    for (int i = 0; i < 12; ++i) sig.open(std::to_string(i));
    std::set<sqlite3*> handles;
    for (int i = 0; i < 12; ++i) {
        auto [err, resumed_on] = done[i].get();
        EXPECT_FALSE(err) << err->text;
        // The caller resumes on its own executor, not on the connection's thread.
        EXPECT_NE(resumed_on, records[i].thread.load());
        handles.insert(records[i].handle.load());
    }
    EXPECT_EQ(handles.size(), 10u);
    pool->close();  // lets the connection threads finish their hand-back before `io` goes
}

// A pool of one connection, with a 50 ms acquire time-out, whose connection a job holds until
// release().
struct HeldPool {
    HeldPool() {
        PoolOptions opts;
        opts.max_connections = 1;
        opts.acquire_timeout = std::chrono::milliseconds(50);
        pool = test::open_file_pool(dir.file("p.db"), opts);
        holder = std::thread([this] {
            pool->submit_blocking([this](Connection&) {
                sig.bump("held");
                sig.wait_gate("release");
            });
        });
        sig.wait_for("held", 1);
    }
    ~HeldPool() { release(); }
    void release() {
        if (!holder.joinable()) return;
        sig.open("release");
        holder.join();
    }
    DbTempDir dir;
    DbPoolPtr pool;
    DbSignals sig;
    std::thread holder;
};

TEST(DbPool, TimesOutWhenNoConnectionIsReturned) {
    HeldPool held;
    auto& pool = held.pool;
    auto err = pool->submit_blocking([](Connection&) {});
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind, ErrorKind::PoolTimedOut);
    EXPECT_EQ(err->text, "pool timed out while waiting for an open connection");

    DbIoThreads io(2);
    auto late = asio::co_spawn(
        io.ctx(),
        [&]() -> asio::awaitable<std::optional<DbError>> {
            co_return co_await pool->submit([](Connection&) {});
        },
        asio::use_future);
    EXPECT_EQ(late.get()->text, "pool timed out while waiting for an open connection");

    held.release();
    EXPECT_FALSE(pool->submit_blocking([](Connection&) {}));
    pool->close();
}

// Reads that wait in line for a connection keep the acquire time-out and its text, and a pool
// closed under them fails them.
TEST(DbPool, WaitingReadsTimeOutAndFailWhenThePoolCloses) {
    HeldPool held;
    auto& pool = held.pool;
    DbIoThreads io(2);
    auto read = [&] {
        return asio::co_spawn(
            io.ctx(),
            [&]() -> asio::awaitable<std::string> {  // the error's text
                auto rows =
                    co_await pool->run_read([](Connection& c) { return c.fetch_set("SELECT 1"); });
                co_return rows ? std::string() : rows.error().text;
            },
            asio::use_future);
    };
    EXPECT_EQ(read().get(), "pool timed out while waiting for an open connection");

    auto waiting = read();
    while (pool->stats().waiting == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread closer([&] { pool->close(); });
    EXPECT_EQ(waiting.get(), "attempted to acquire a connection on a closed pool");
    held.release();
    closer.join();
}

// A TEMP table lives only in its connection, so it shows whether a job got the same one.
bool second_job_sees_first_connection(std::chrono::milliseconds max_lifetime) {
    DbTempDir dir;
    PoolOptions opts;
    opts.max_lifetime = max_lifetime;
    auto pool = test::open_file_pool(dir.file("p.db"), opts);
    EXPECT_FALSE(test::exec(*pool, "CREATE TEMP TABLE marker (x TEXT)"));
    auto rows = pool->run_blocking([](Connection& c) {
        return c.fetch_set("SELECT name FROM temp.sqlite_master WHERE name = 'marker'");
    });
    EXPECT_TRUE(rows);
    return rows && rows->size() != 0;
}

TEST(DbPool, ReusesIdleConnectionsUntilTheirLifetimeEnds) {
    EXPECT_TRUE(second_job_sees_first_connection(std::chrono::seconds(1800)));
    EXPECT_FALSE(second_job_sees_first_connection(std::chrono::milliseconds(0)));
}

TEST(DbPool, ClosedPoolAndCrashedWorker) {
    DbTempDir dir;
    auto pool = test::open_file_pool(dir.file("p.db"));

    auto crashed = pool->submit_blocking([](Connection&) { throw std::runtime_error("boom"); });
    ASSERT_TRUE(crashed);
    EXPECT_EQ(crashed->kind, ErrorKind::WorkerCrashed);
    EXPECT_EQ(crashed->text, "attempted to communicate with a crashed background worker");
    EXPECT_FALSE(test::exec(*pool, "CREATE TABLE t (x TEXT)"));  // a new connection serves

    pool->close();
    auto closed = pool->submit_blocking([](Connection&) {});
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->text, "attempted to acquire a connection on a closed pool");
}

TEST(DbPool, StatementsBindTextAndIntegersAndCountChanges) {
    DbTempDir dir;
    auto pool = test::open_file_pool(dir.file("p.db"));
    auto result = pool->run_blocking([](Connection& c) -> DbResult<std::vector<std::string>> {
        auto created = c.execute("CREATE TABLE t (s TEXT, n NUMERIC)");
        if (!created) return fail(created.error());
        EXPECT_EQ(created.value(), 0u);
        for (int i = 0; i < 3; ++i) {
            auto ins = c.execute("INSERT INTO t VALUES (?, ?)",
                                 {Arg(std::string_view("it's ?")), Arg(std::int64_t{i})});
            if (!ins) return fail(ins.error());
            EXPECT_EQ(ins.value(), 1u);
        }
        auto changed = c.execute("UPDATE t SET s = ? WHERE n >= ?",
                                 {Arg(std::string_view()), Arg(std::int64_t{1})});
        EXPECT_TRUE(changed && changed.value() == 2u);
        auto none = c.fetch_set("SELECT s FROM t WHERE n = ?", {Arg(std::int64_t{9})});
        EXPECT_TRUE(none && none->size() == 0);
        auto rows = c.fetch_set("SELECT typeof(s) || ':' || s || ':' || n AS v FROM t ORDER BY n");
        if (!rows) return fail(rows.error());
        std::vector<std::string> out;
        for (std::size_t r = 0; r < rows->size(); ++r) out.push_back(rows->text(r, "v").value());
        return out;
    });
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result.value(), (std::vector<std::string>{"text:it's ?:0", "text::1", "text::2"}));

    auto syntax = test::exec(*pool, "SELEC 1");
    ASSERT_TRUE(syntax);
    EXPECT_EQ(syntax->text, "error returned from database: (code: 1) near \"SELEC\": syntax error");
}

// The count is the rows the statement itself inserted, changed or deleted: rows that its
// triggers write elsewhere, or that REPLACE deletes, do not count, a row a trigger skips is not
// changed, and a statement that is no INSERT, UPDATE or DELETE changes none (whatever the
// statement before it changed). The statements run one after another on one connection.
TEST(DbPool, ChangedRowsAreTheStatementsOwn) {
    DbTempDir dir;
    auto pool = test::open_file_pool(dir.file("p.db"));
    for (const char* sql : {
             "CREATE TABLE t (x INTEGER PRIMARY KEY, y TEXT)",
             "CREATE TABLE audit (what TEXT)",
             "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'kept')",
             "CREATE TRIGGER log_insert AFTER INSERT ON t BEGIN "
             "INSERT INTO audit VALUES ('i'); INSERT INTO audit VALUES ('i'); END",
             "CREATE TRIGGER keep_row BEFORE DELETE ON t WHEN OLD.y = 'kept' BEGIN "
             "INSERT INTO audit VALUES ('d'); SELECT RAISE(IGNORE); END",
             "CREATE TRIGGER keep_value BEFORE UPDATE ON t WHEN OLD.y = 'kept' BEGIN "
             "INSERT INTO audit VALUES ('u'); SELECT RAISE(IGNORE); END",
             // A view whose triggers write the table, and one whose triggers do nothing.
             "CREATE VIEW tv AS SELECT x, y FROM t",
             "CREATE TRIGGER tv_insert INSTEAD OF INSERT ON tv BEGIN "
             "INSERT INTO t VALUES (NEW.x, NEW.y); END",
             "CREATE TRIGGER tv_update INSTEAD OF UPDATE ON tv BEGIN "
             "UPDATE t SET y = NEW.y WHERE x = OLD.x; END",
             "CREATE TRIGGER tv_delete INSTEAD OF DELETE ON tv BEGIN DELETE FROM t WHERE x = "
             "OLD.x; END",
             "CREATE VIEW quiet AS SELECT x, y FROM t",
             "CREATE TRIGGER quiet_update INSTEAD OF UPDATE ON quiet BEGIN SELECT 1; END",
             "CREATE TRIGGER quiet_delete INSTEAD OF DELETE ON quiet BEGIN SELECT 1; END",
         })
        ASSERT_FALSE(test::exec(*pool, sql)) << sql;
    struct Case {
        const char* sql;
        std::uint64_t changed;
    };
    const Case cases[] = {
        {"DELETE FROM t WHERE x = 3", 0},
        {"UPDATE t SET y = 'z' WHERE x = 3", 0},
        {"INSERT INTO t VALUES (4, 'd')", 1},
        {"INSERT OR REPLACE INTO t VALUES (2, 'r')", 1},
        {"UPDATE t SET y = y || '!' WHERE x >= 1", 3},
        {"CREATE TABLE u (x)", 0},
        {"DELETE FROM t WHERE x = 1", 1},
        {"SELECT count(*) FROM t", 0},
        {"DELETE FROM t WHERE x = 3", 0},
        // Through a view, what its triggers changed counts: the row, and the audit rows that
        // the table's own trigger writes for an insert.
        {"UPDATE tv SET y = 'v' WHERE x = 4", 1},
        {"UPDATE tv SET y = 'w' WHERE x = 99", 0},
        {"DELETE FROM tv WHERE x = 4", 1},
        {"INSERT INTO tv VALUES (5, 'e')", 3},
        {"UPDATE quiet SET y = 'q' WHERE x = 2", 0},
        {"DELETE FROM quiet WHERE x = 2", 0},
        {"SELECT count(*) FROM tv", 0},
    };
    auto counts = pool->run_blocking([&](Connection& c) -> DbResult<std::vector<std::uint64_t>> {
        std::vector<std::uint64_t> out;
        for (const auto& k : cases) {
            auto r = c.execute(k.sql);
            if (!r) return fail(r.error());
            out.push_back(r.value());
        }
        return out;
    });
    ASSERT_TRUE(counts) << counts.error().text;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(counts->at(i), cases[i].changed) << cases[i].sql;
    EXPECT_EQ(test::dump(*pool, "SELECT x, y FROM t ORDER BY x"),
              (std::vector<std::string>{"2|r!", "3|kept", "5|e"}));
}

// A write that fails takes back all it did, also where SQLite's conflict resolution FAIL
// (a trigger's RAISE(FAIL) or an OR FAIL clause) keeps the rows written before the failure:
// alone, and inside a transaction of several statements, where the statements before it stay.
TEST(DbPool, AFailedWriteLeavesNothingBehind) {
    DbTempDir dir;
    auto pool = test::open_file_pool(dir.file("p.db"));
    for (const char* sql : {
             "CREATE TABLE t (x INTEGER PRIMARY KEY)",
             "CREATE TABLE u (x INTEGER UNIQUE)",
             "CREATE TABLE audit (what TEXT)",
             "CREATE TRIGGER refuse AFTER INSERT ON t WHEN NEW.x = 2 BEGIN "
             "INSERT INTO audit VALUES ('refused'); SELECT RAISE(FAIL, 'refused'); END",
             "INSERT INTO u VALUES (1), (5), (6)",
         })
        ASSERT_FALSE(test::exec(*pool, sql)) << sql;
    const std::string refused = "error returned from database: (code: 1811) refused";
    const std::string unique =
        "error returned from database: (code: 2067) UNIQUE constraint failed: u.x";
    struct Case {
        const char* sql;
        const std::string& error;
    };
    for (const Case& k : {Case{"INSERT INTO t VALUES (2)", refused},
                          Case{"INSERT INTO t VALUES (1), (2), (3)", refused},
                          Case{"UPDATE OR FAIL u SET x = x + 1", unique}}) {
        auto alone = pool->run_blocking([&](Connection& c) { return c.execute(k.sql); });
        ASSERT_FALSE(alone) << k.sql;
        EXPECT_EQ(alone.error().text, k.error);
        // The same statement giving rows back is held to the same rule.
        auto returning = pool->run_blocking(
            [&](Connection& c) { return c.fetch_set(std::string(k.sql) + " RETURNING x"); });
        ASSERT_FALSE(returning) << k.sql;
        EXPECT_EQ(returning.error().text, k.error);
        auto inside = pool->run_blocking([&](Connection& c) -> DbResult<std::uint64_t> {
            if (auto begun = c.execute("BEGIN"); !begun) return begun;
            if (auto before = c.execute("INSERT INTO audit VALUES ('before')"); !before)
                return before;
            auto failed = c.execute(k.sql);
            if (auto committed = c.execute("COMMIT"); !committed) return committed;
            return failed;
        });
        ASSERT_FALSE(inside) << k.sql;
        EXPECT_EQ(inside.error().text, k.error);
        EXPECT_EQ(test::dump(*pool, "SELECT x FROM t"), std::vector<std::string>{}) << k.sql;
        EXPECT_EQ(test::dump(*pool, "SELECT x FROM u ORDER BY x"),
                  (std::vector<std::string>{"1", "5", "6"}))
            << k.sql;
        EXPECT_EQ(test::dump(*pool, "SELECT what FROM audit"), std::vector<std::string>{"before"})
            << k.sql;
        ASSERT_FALSE(test::exec(*pool, "DELETE FROM audit"));
    }
}

// What a statement is comes from SQLite, not from its first word: comments before it change
// nothing. Transaction control, VACUUM and PRAGMA stand outside the savepoint of a write.
TEST(DbPool, StatementKindsSeeThroughLeadingComments) {
    DbTempDir dir;
    auto pool = test::open_file_pool(dir.file("p.db"));
    ASSERT_FALSE(test::exec(*pool, "CREATE TABLE t (x INTEGER)"));
    auto done = pool->run_blocking([](Connection& c) -> DbResult<std::uint64_t> {
        for (const char* sql :
             {"/* c */ BEGIN IMMEDIATE", "INSERT INTO t VALUES (1)", "-- c\n COMMIT",
              "/* c */ VACUUM", "/* c */ PRAGMA user_version = 7", "/* c */ SAVEPOINT s",
              "/* c */ INSERT INTO t VALUES (2)", "/* c */ ROLLBACK TO s", "/* c */ RELEASE s"})
            if (auto r = c.execute(sql); !r)
                return fail(DbError{r.error().kind, r.error().code, sql + (": " + r.error().text)});
        return std::uint64_t{0};
    });
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(test::dump(*pool, "SELECT x FROM t"), std::vector<std::string>{"1"});
    EXPECT_EQ(test::dump(*pool, "PRAGMA user_version"), std::vector<std::string>{"7"});
}

// An in-memory database lives as long as its pool, whatever the idle and lifetime rules close;
// a pool on a file that has nothing to do ends up holding no connection.
TEST(DbPool, AnInMemoryDatabaseOutlivesItsConnections) {
    DbTempDir dir;
    struct Case {
        std::string url;
        bool reads_meanwhile;  // reads keep going while connections reach their lifetime
    };
    for (const Case& k : {Case{"sqlite::memory:", false}, Case{"sqlite::memory:", true},
                          Case{"sqlite://" + dir.file("f.db") + "?mode=rwc", false}}) {
        SCOPED_TRACE(k.url + (k.reads_meanwhile ? " with reads" : ""));
        auto options = parse_database_url(k.url);
        ASSERT_TRUE(options) << options.error().text;
        options->idle_timeout = std::chrono::milliseconds(k.reads_meanwhile ? 10000 : 20);
        options->max_lifetime = std::chrono::milliseconds(k.reads_meanwhile ? 30 : 10000);
        auto opened = DbPool::open(std::move(options).value());
        ASSERT_TRUE(opened) << opened.error().text;
        auto& pool = *opened.value();
        ASSERT_FALSE(test::exec(pool, "CREATE TABLE IF NOT EXISTS kept (x TEXT)"));
        ASSERT_FALSE(test::exec(pool, "INSERT INTO kept VALUES ('here')"));
        if (k.reads_meanwhile) {
            for (int i = 0; i < 20; ++i) {
                EXPECT_EQ(test::dump(pool, "SELECT count(*) FROM kept"),
                          std::vector<std::string>{"1"});
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } else {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (pool.stats().open != 0 && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(pool.stats().open, 0u);
        }
        EXPECT_EQ(test::dump(pool, "SELECT x FROM kept"), std::vector<std::string>{"here"});
        pool.close();
    }
}

// Reads on the calling thread keep their read transaction open for the next read there, a
// millisecond at most: a pool that has gone quiet holds no lock on the file, and our writer
// does not wait for the transaction that an idle connection keeps.
TEST(DbPool, ReadTransactionsKeptForTheNextReadEndWhenIdleAndForOurWriter) {
    DbTempDir dir;
    PoolOptions opts;
    opts.max_connections = 2;
    auto pool = test::open_file_pool(dir.file("p.db"), opts);
    ASSERT_FALSE(test::exec(*pool, "CREATE TABLE t (x INTEGER)"));
    DbIoThreads io(2);
    auto count = [&] {
        // (Results have no empty state, which a future needs.)
        return *asio::co_spawn(
                    io.ctx(),
                    [&]() -> asio::awaitable<std::optional<DbResult<std::int64_t>>> {
                        co_return co_await pool->run_read(
                            [](Connection& c) -> DbResult<std::int64_t> {
                                auto rows = c.fetch_set("SELECT count(*) AS n FROM t");
                                if (!rows) return fail(std::move(rows).error());
                                return rows->int64(0, "n");
                            });
                    },
                    asio::use_future)
                    .get();
    };

    ASSERT_EQ(count().value(), 0);
    sqlite3* outsider = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("p.db").c_str(), &outsider), SQLITE_OK);
    sqlite3_busy_timeout(outsider, 2000);
    EXPECT_EQ(sqlite3_exec(outsider, "INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(outsider);
    sqlite3_close(outsider);
    EXPECT_EQ(count().value(), 1);

    // While a job holds the first connection, a read opens the second; the next read runs on
    // the calling thread there and keeps its transaction.
    DbSignals sig;
    std::thread holder([&] {
        pool->submit_blocking([&](Connection&) {
            sig.bump("held");
            sig.wait_gate("release");
        });
    });
    sig.wait_for("held", 1);
    EXPECT_EQ(count().value(), 1);
    EXPECT_EQ(count().value(), 1);
    sig.open("release");
    holder.join();
    const auto waits = pool->stats().own_lock_waits;
    EXPECT_FALSE(test::exec(*pool, "INSERT INTO t VALUES (2)"));
    EXPECT_EQ(pool->stats().own_lock_waits, waits);
    EXPECT_EQ(count().value(), 2);
    pool->close();
}

TEST(DbPool, KeepsAtMostOneHundredPreparedStatements) {
    DbTempDir dir;
    auto pool = test::open_file_pool(dir.file("p.db"));
    auto counts = pool->run_blocking([](Connection& c) -> DbResult<std::pair<int, int>> {
        auto count = [&] {
            int n = 0;
            for (sqlite3_stmt* s = sqlite3_next_stmt(c.handle(), nullptr); s;
                 s = sqlite3_next_stmt(c.handle(), s))
                ++n;
            return n;
        };
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < 40; ++i)
                if (auto r = c.fetch_set("SELECT " + std::to_string(i)); !r) return fail(r.error());
        const int reused = count();
        for (int i = 0; i < 150; ++i)
            if (auto r = c.fetch_set("SELECT " + std::to_string(i)); !r) return fail(r.error());
        return std::make_pair(reused, count());
    });
    ASSERT_TRUE(counts) << counts.error().text;
    EXPECT_EQ(counts->first, 40);
    EXPECT_EQ(counts->second, 100);
}

TEST(DbPool, ConstraintFailuresCarryTheExtendedCode) {
    DbTempDir dir;
    auto pool = test::open_file_pool(dir.file("p.db"));
    ASSERT_TRUE(run_migrations(*pool, "hash"));

    auto fk = test::exec(*pool,
                         "INSERT INTO Barang VALUES ('b1', 'Kertas', '', 1, 'rim', 50000, 'none')");
    ASSERT_TRUE(fk);
    EXPECT_EQ(fk->code, 787);
    EXPECT_EQ(fk->text, "error returned from database: (code: 787) FOREIGN KEY constraint failed");

    auto unique =
        test::exec(*pool, "INSERT INTO User VALUES ('2', 'admin', 'x', 'admin', 'Another')");
    ASSERT_TRUE(unique);
    EXPECT_EQ(unique->code, 2067);
    EXPECT_EQ(unique->text,
              "error returned from database: (code: 2067) UNIQUE constraint failed: "
              "User.username");

    const char* period = "INSERT INTO PeriodeAnggaran VALUES (?, '2024', 100, 'Tahap 1', 0, '')";
    auto first = pool->run_blocking(
        [&](Connection& c) { return c.execute(period, {Arg(std::string_view("p1"))}); });
    ASSERT_TRUE(first);
    auto second = pool->run_blocking(
        [&](Connection& c) { return c.execute(period, {Arg(std::string_view("p2"))}); });
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text,
              "error returned from database: (code: 2067) UNIQUE constraint failed: "
              "PeriodeAnggaran.tahun_anggaran, PeriodeAnggaran.periode_anggaran");
    auto pk = pool->run_blocking([&](Connection& c) {
        return c.execute("INSERT INTO PeriodeAnggaran VALUES ('p1', '2025', 1, 'x', 0, '')");
    });
    ASSERT_FALSE(pk);
    EXPECT_EQ(pk.error().code, 1555);
}

// Another process holds the file's lock: every statement waits up to the busy time-out for it,
// also one whose preparing has to read the schema right after a statement on the same
// connection gave up waiting.
TEST(DbPool, StatementsWaitForAnotherProcessLockAfterAnEarlierTimeOut) {
    DbTempDir dir;
    PoolOptions options;
    options.max_connections = 1;
    options.busy_timeout = std::chrono::milliseconds(300);
    auto pool = test::open_file_pool(dir.file("p.db"), options);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("p.db").c_str(), &holder), SQLITE_OK);
    auto hold = [&](const char* sql) {
        EXPECT_EQ(sqlite3_exec(holder, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    };
    // The pool's connection has not read this schema yet.
    hold("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1)");

    hold("BEGIN IMMEDIATE");
    auto timed_out = test::exec(*pool, "BEGIN IMMEDIATE");
    ASSERT_TRUE(timed_out);
    EXPECT_EQ(timed_out->text, "error returned from database: (code: 5) database is locked");
    hold("ROLLBACK");

    hold("BEGIN EXCLUSIVE");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        hold("ROLLBACK");
    });
    EXPECT_EQ(test::dump(*pool, "SELECT x FROM t"), std::vector<std::string>{"1"});
    release.join();
    sqlite3_close(holder);
}

}  // namespace
}  // namespace kelmora::db
