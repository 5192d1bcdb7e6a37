// How the pool's own connections meet each other's locks: readers on the caller's thread when
// they can finish there, writers one at a time through the gate, and waits for our own locks
// in the process rather than in SQLite's busy handler (a busy time-out of 0 makes any such
// wait fail at once with "database is locked").
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>

#include "db/url.hpp"
#include "db_support.hpp"

namespace kelmora::db {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::DbIoThreads;
using test::DbSignals;
using test::DbTempDir;

// The default busy time-out bounds every wait for a lock, ours included; that the pool's own
// connections queue for each other instead of sleeping shows in a count of no busy sleeps.
PoolOptions queued() {
    return PoolOptions{};
}

// A job run from a coroutine on `ex`, as a request handler runs it; the future holds its
// result (results have no empty state, so it is wrapped).
template <class R>
struct Pending {
    std::future<std::optional<R>> future;
    R get() { return std::move(*future.get()); }
    bool ready() { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

template <class F>
auto spawn_read(asio::any_io_executor ex, DbPool& pool, F job) {
    using R = std::invoke_result_t<F&, Connection&>;
    return Pending<R>{asio::co_spawn(
        ex,
        [&pool, job]() -> asio::awaitable<std::optional<R>> {
            co_return co_await pool.run_read(job);
        },
        asio::use_future)};
}

template <class F>
auto spawn_write(asio::any_io_executor ex, DbPool& pool, F job, Commit commit = Commit::Alone) {
    using R = std::invoke_result_t<F&, Connection&>;
    return Pending<R>{asio::co_spawn(
        ex,
        [&pool, job, commit]() -> asio::awaitable<std::optional<R>> {
            co_return co_await pool.run_write(job, commit);
        },
        asio::use_future)};
}

DbResult<std::int64_t> count_rows(Connection& c) {
    auto rows = c.fetch_set("SELECT count(*) AS n FROM t");
    if (!rows) return fail(std::move(rows).error());
    return rows->int64(0, "n");
}

// Waits (without a time limit of its own) until the pool has counted `n` waits for its own
// locks.
void wait_for_own_lock_waits(DbPool& pool, std::uint64_t n) {
    while (pool.stats().own_lock_waits < n) std::this_thread::sleep_for(1ms);
}

TEST(DbPoolOrder, ReaderMeetingOurWriterWaitsForItInsteadOfSleeping) {
    DbTempDir dir;
    auto pool = test::open_file_pool(dir.file("p.db"), queued());
    ASSERT_FALSE(test::exec(*pool, "CREATE TABLE t (x INTEGER)"));
    DbIoThreads io(3);
    DbSignals sig;

    // Our writer holds the exclusive lock until the test lets it commit.
    auto writer = spawn_write(io.ctx().get_executor(), *pool, [&](Connection& c) {
        EXPECT_TRUE(c.execute("BEGIN EXCLUSIVE"));
        EXPECT_TRUE(c.execute("INSERT INTO t VALUES (1)"));
        sig.bump("held");
        sig.wait_gate("commit");
        return c.execute("COMMIT");
    });
    sig.wait_for("held", 1);
    auto reader = spawn_read(io.ctx().get_executor(), *pool, count_rows);
    wait_for_own_lock_waits(*pool, 1);
    EXPECT_FALSE(reader.ready());

    sig.open("commit");
    EXPECT_TRUE(writer.get());
    auto n = reader.get();
    ASSERT_TRUE(n) << n.error().text;
    EXPECT_EQ(n.value(), 1);  // it read after the commit
    EXPECT_EQ(pool->stats().busy_sleeps, 0u);
    pool->close();
}

// Writers wait for the gate without a connection, so a read still gets one; they then run in
// the order in which they came.
TEST(DbPoolOrder, WritersQueueForTheGateInArrivalOrderWithoutHoldingConnections) {
    DbTempDir dir;
    PoolOptions options = queued();
    options.max_connections = 2;
    auto pool = test::open_file_pool(dir.file("p.db"), options);
    ASSERT_FALSE(test::exec(*pool, "CREATE TABLE t (x INTEGER)"));
    DbIoThreads io(3);
    DbSignals sig;

    auto insert = [](std::int64_t x) {
        return [x](Connection& c) { return c.execute("INSERT INTO t VALUES (?)", {Arg(x)}); };
    };
    auto first = spawn_write(io.ctx().get_executor(), *pool, [&](Connection& c) {
        auto inserted = c.execute("INSERT INTO t VALUES (0)");
        sig.bump("held");
        sig.wait_gate("go");
        return inserted;
    });
    sig.wait_for("held", 1);
    auto strand = asio::make_strand(io.ctx());
    std::vector<Pending<DbResult<std::uint64_t>>> later;
    for (std::int64_t x = 1; x <= 4; ++x) later.push_back(spawn_write(strand, *pool, insert(x)));

    auto n = spawn_read(io.ctx().get_executor(), *pool, count_rows).get();
    ASSERT_TRUE(n) << n.error().text;
    EXPECT_EQ(n.value(), 1);  // no later writer has run

    sig.open("go");
    EXPECT_TRUE(first.get());
    for (auto& f : later) {
        auto r = f.get();
        EXPECT_TRUE(r) << r.error().text;
    }
    EXPECT_EQ(test::dump(*pool, "SELECT x FROM t ORDER BY rowid"),
              (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    pool->close();
}

// A read that runs past its step budget on the caller's thread is dropped there and runs again
// on a connection's thread: the answer holds every row once. A short read finishes at once.
TEST(DbPoolOrder, ReadPastTheStepBudgetMovesAndStillGivesEveryRow) {
    DbTempDir dir;
    PoolOptions options;
    options.attempt_steps = 1000;
    auto pool = test::open_file_pool(dir.file("p.db"), options);
    ASSERT_FALSE(test::exec(*pool, "CREATE TABLE t (n INTEGER, s TEXT)"));
    ASSERT_FALSE(test::exec(*pool,
                            "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE "
                            "n < 3000) INSERT INTO t SELECT n, 'row ' || n FROM c"));
    DbIoThreads io(2);

    auto all_rows = [](Connection& c) { return c.fetch_set("SELECT n, s FROM t ORDER BY n"); };
    auto one_row = [](Connection& c) { return c.fetch_set("SELECT s FROM t WHERE rowid = 7"); };
    // Until an attempt happened: right after a job a connection may not be idle yet.
    while (pool->stats().reads_moved == 0) {
        auto rows = spawn_read(io.ctx().get_executor(), *pool, all_rows).get();
        ASSERT_TRUE(rows) << rows.error().text;
        ASSERT_EQ(rows->size(), 3000u);
        for (std::size_t i = 0; i < rows->size(); ++i) {
            ASSERT_EQ(rows->int64(i, "n").value(), static_cast<std::int64_t>(i + 1));
            ASSERT_EQ(rows->text(i, "s").value(), "row " + std::to_string(i + 1));
        }
    }
    while (pool->stats().reads_here == 0) {
        auto rows = spawn_read(io.ctx().get_executor(), *pool, one_row).get();
        ASSERT_TRUE(rows) << rows.error().text;
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(rows->text(0, "s").value(), "row 7");
    }
    pool->close();
}

// Reads wait for a connection in their own queue, writers in theirs: when the connection comes
// free, they run in the order in which they came, whichever queue they waited in; only a writer
// waiting when another writer finishes follows it at once (a bounded run of writers, so that
// readers kept out for the first commit need not be drained again).
TEST(DbPoolOrder, WaitingReadsAndWritersRunInArrivalOrder) {
    DbTempDir dir;
    PoolOptions options;
    options.max_connections = 1;
    auto pool = test::open_file_pool(dir.file("p.db"), options);
    ASSERT_FALSE(test::exec(*pool, "CREATE TABLE t (x INTEGER)"));
    DbIoThreads io(2);
    DbSignals sig;
    std::mutex m;
    std::vector<std::string> ran;
    auto note = [&](const std::string& what) {
        std::lock_guard lock(m);
        ran.push_back(what);
    };

    std::thread holder([&] {
        pool->submit_blocking([&](Connection&) {
            sig.bump("held");
            sig.wait_gate("release");
        });
    });
    sig.wait_for("held", 1);
    // Each job is in line before the next one comes.
    std::uint64_t queued = 0;
    auto in_line = [&](auto pending) {
        ++queued;
        while (pool->stats().waiting < queued) std::this_thread::sleep_for(1ms);
        return pending;
    };
    auto read = [&](const std::string& name) {
        return in_line(spawn_read(io.ctx().get_executor(), *pool, [&, name](Connection& c) {
            note(name);
            return c.fetch_set("SELECT count(*) FROM t");
        }));
    };
    auto write = [&](const std::string& name, Commit commit) {
        return in_line(spawn_write(
            io.ctx().get_executor(), *pool,
            [&, name](Connection& c) {
                note(name);
                return c.execute("INSERT INTO t VALUES (1)");
            },
            commit));
    };
    auto r1 = read("read 1");
    auto w1 = write("write 1", Commit::Alone);
    auto r2 = read("read 2");
    auto r3 = read("read 3");
    auto w2 = write("write 2", Commit::Shared);
    auto r4 = read("read 4");
    sig.open("release");
    holder.join();
    for (auto* r : {&r1, &r2, &r3, &r4}) EXPECT_TRUE(r->get());
    for (auto* w : {&w1, &w2}) EXPECT_TRUE(w->get());
    EXPECT_EQ(ran, (std::vector<std::string>{"read 1", "write 1", "write 2", "read 2", "read 3",
                                             "read 4"}));
    pool->close();
}

// 64 clients at once, a quarter of them writing (single statements, transactions and writes in
// jobs of any kind), on ten connections: nothing is refused, nothing lost.
TEST(DbPoolOrder, SixtyFourMixedClientsAllSucceedAndLoseNothing) {
    DbTempDir dir;
    auto pool = test::open_file_pool(dir.file("p.db"), queued());
    ASSERT_FALSE(test::exec(*pool, "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)"));
    DbIoThreads io(8);
    constexpr int kClients = 64, kRounds = 40;

    std::vector<std::future<std::vector<std::string>>> clients;
    for (int id = 0; id < kClients; ++id) {
        clients.push_back(asio::co_spawn(
            io.ctx(),
            [&pool, id]() -> asio::awaitable<std::vector<std::string>> {
                std::vector<std::string> errors;
                std::int64_t seen = 0;
                for (int r = 0; r < kRounds; ++r) {
                    const std::int64_t key = id * 1000 + r;
                    DbResult<std::uint64_t> wrote = std::uint64_t{0};
                    switch (id % 8) {
                        case 0:
                            wrote = co_await pool->run_write([&](Connection& c) {
                                return c.execute("INSERT INTO t VALUES (?, 'one')", {Arg(key)});
                            });
                            break;
                        case 4:
                            wrote = co_await pool->run_write(
                                [&](Connection& c) -> DbResult<std::uint64_t> {
                                    auto begun = c.execute("BEGIN IMMEDIATE");
                                    if (!begun) return begun;
                                    auto a =
                                        c.execute("INSERT INTO t VALUES (?, 'tx')", {Arg(key)});
                                    auto b =
                                        c.execute("UPDATE t SET v = 'tx2' WHERE k = ?", {Arg(key)});
                                    auto done = c.execute(a && b ? "COMMIT" : "ROLLBACK");
                                    if (!a) return a;
                                    if (!b) return b;
                                    return done;
                                });
                            break;
                        case 6:
                            // A job of any kind that writes waits for the gate on its thread.
                            wrote = co_await pool->run([&](Connection& c) {
                                return c.execute("INSERT INTO t VALUES (?, 'any')", {Arg(key)});
                            });
                            break;
                        default: {
                            auto n = co_await pool->run_read(count_rows);
                            if (!n) {
                                errors.push_back(n.error().text);
                            } else if (n.value() < seen) {
                                errors.push_back("count went back");
                            } else {
                                seen = n.value();
                            }
                        }
                    }
                    if (!wrote) errors.push_back(wrote.error().text);
                }
                co_return errors;
            },
            asio::use_future));
    }
    for (auto& client : clients)
        for (const auto& e : client.get()) ADD_FAILURE() << e;

    const int writers = kClients / 8 * 3;
    EXPECT_EQ(test::dump(*pool, "SELECT count(*) FROM t"),
              std::vector<std::string>{std::to_string(writers * kRounds)});
    EXPECT_EQ(test::dump(*pool, "SELECT count(*) FROM t WHERE v = 'tx2'"),
              std::vector<std::string>{std::to_string(kClients / 8 * kRounds)});
    EXPECT_EQ(pool->stats().busy_sleeps, 0u);
    pool->close();
}

// Writers queued behind one that waits for another process's lock have waited for that lock
// too: each is refused after one busy time-out in all, not one after the other.
TEST(DbPoolOrder, WritersQueuedBehindAnotherProcessLockShareItsBusyTimeOut) {
    DbTempDir dir;
    PoolOptions options;
    options.busy_timeout = 300ms;
    auto pool = test::open_file_pool(dir.file("p.db"), options);
    ASSERT_FALSE(test::exec(*pool, "CREATE TABLE t (x INTEGER)"));
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("p.db").c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    DbIoThreads io(3);

    auto strand = asio::make_strand(io.ctx());
    std::vector<Pending<DbResult<std::uint64_t>>> writers;
    for (int i = 0; i < 5; ++i) {
        writers.push_back(spawn_write(
            strand, *pool, [](Connection& c) { return c.execute("INSERT INTO t VALUES (1)"); }));
    }
    for (auto& w : writers) {
        auto r = w.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "error returned from database: (code: 5) database is locked");
    }
    // One wait's worth of sleeps (SQLite's steps up to 300 ms are twelve), not five.
    EXPECT_LT(pool->stats().busy_sleeps, 24u);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_FALSE(test::exec(*pool, "INSERT INTO t VALUES (2)"));
    pool->close();
}

// Writers of one statement each queue behind a writer that holds the gate; `extra` jobs (by
// position among them) replace the plain insert of their number.
struct SharedWriters {
    DbTempDir dir;
    std::shared_ptr<DbPool> pool;
    DbIoThreads io{3};
    DbSignals sig;
    std::optional<Pending<DbResult<std::uint64_t>>> first;
    std::vector<Pending<DbResult<std::uint64_t>>> queued;

    explicit SharedWriters(PoolOptions options) {
        pool = test::open_file_pool(dir.file("p.db"), options);
        EXPECT_FALSE(test::exec(*pool, "CREATE TABLE t (x INTEGER PRIMARY KEY)"));
    }
    // The gate's holder writes nothing: it waits until the test lets it go.
    void hold_gate() {
        first.emplace(spawn_write(io.ctx().get_executor(), *pool, [this](Connection&) {
            sig.bump("held");
            sig.wait_gate("go");
            return DbResult<std::uint64_t>(0);
        }));
        sig.wait_for("held", 1);
    }
    template <class F>
    void queue(F job) {
        queued.push_back(spawn_write(io.ctx().get_executor(), *pool, job, Commit::Shared));
        while (pool->stats().waiting < queued.size()) std::this_thread::sleep_for(1ms);
    }
    void queue_insert(std::int64_t x) {
        queue([x](Connection& c) { return c.execute("INSERT INTO t VALUES (?)", {Arg(x)}); });
    }
    std::vector<std::string> rows() { return test::dump(*pool, "SELECT x FROM t ORDER BY x"); }
};

// Queued writers of one statement commit together; a statement that fails alone (a duplicate
// key) gets its own error and changes nothing, the others are stored.
TEST(DbPoolOrder, QueuedOneStatementWritersCommitTogetherEachWithItsOwnOutcome) {
    SharedWriters w(queued());
    w.hold_gate();
    for (std::int64_t x : {1, 2, 3, 2, 4}) w.queue_insert(x);
    w.sig.open("go");
    EXPECT_TRUE(w.first->get());
    for (std::size_t i = 0; i < w.queued.size(); ++i) {
        auto r = w.queued[i].get();
        if (i == 3) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text,
                      "error returned from database: (code: 1555) UNIQUE constraint failed: t.x");
        } else {
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_EQ(r.value(), 1u);
        }
    }
    EXPECT_EQ(w.rows(), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(w.pool->stats().shared_commits, 5u);
    w.pool->close();
}

// A failure that ends the transaction (SQLite rolls it back after some errors) undoes the
// statements before it: they run again on their own, so none that was told it succeeded is
// lost.
TEST(DbPoolOrder, WritesUndoneWithALostSharedTransactionRunAgain) {
    SharedWriters w(queued());
    w.hold_gate();
    w.queue_insert(1);
    w.queue_insert(2);
    w.queue([](Connection& c) { return c.execute("ROLLBACK"); });
    w.queue_insert(3);
    w.sig.open("go");
    EXPECT_TRUE(w.first->get());
    for (auto& q : w.queued) {
        auto r = q.get();
        EXPECT_TRUE(r) << r.error().text;
    }
    EXPECT_EQ(w.rows(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(w.pool->stats().shared_commits, 0u);
    w.pool->close();
}

// A shared commit that fails (another process keeps reading past the busy time-out) is no
// success for anyone: each write runs again alone and is refused as it would have been.
TEST(DbPoolOrder, WritesOfAFailedSharedCommitAreRefusedAndNothingIsStored) {
    PoolOptions options;
    options.busy_timeout = 100ms;
    SharedWriters w(options);
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(w.dir.file("p.db").c_str(), &reader), SQLITE_OK);
    w.hold_gate();
    for (std::int64_t x : {1, 2, 3}) w.queue_insert(x);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM t", nullptr, nullptr, nullptr),
              SQLITE_OK);
    w.sig.open("go");
    EXPECT_TRUE(w.first->get());
    for (auto& q : w.queued) {
        auto r = q.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "error returned from database: (code: 5) database is locked");
    }
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_EQ(w.rows(), std::vector<std::string>{});
    EXPECT_EQ(w.pool->stats().shared_commits, 0u);
    w.pool->close();
}

// A statement of a shared commit that fails after it wrote (a trigger's RAISE(FAIL) keeps
// the rows written before it) takes back all it did; the statements around it are stored.
TEST(DbPoolOrder, AFailedWriteOfASharedCommitLeavesNothingBehind) {
    SharedWriters w(queued());
    ASSERT_FALSE(test::exec(*w.pool, "CREATE TABLE audit (what TEXT)"));
    ASSERT_FALSE(test::exec(*w.pool,
                            "CREATE TRIGGER refuse AFTER INSERT ON t WHEN NEW.x = 21 BEGIN "
                            "INSERT INTO audit VALUES ('refused'); "
                            "SELECT RAISE(FAIL, 'refused'); END"));
    w.hold_gate();
    w.queue_insert(1);
    w.queue([](Connection& c) { return c.execute("INSERT INTO t VALUES (20), (21)"); });
    w.queue_insert(3);
    w.sig.open("go");
    EXPECT_TRUE(w.first->get());
    for (std::size_t i = 0; i < w.queued.size(); ++i) {
        auto r = w.queued[i].get();
        if (i == 1) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, "error returned from database: (code: 1811) refused");
        } else {
            EXPECT_TRUE(r) << r.error().text;
        }
    }
    EXPECT_EQ(w.rows(), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(test::dump(*w.pool, "SELECT what FROM audit"), std::vector<std::string>{});
    EXPECT_EQ(w.pool->stats().shared_commits, 3u);
    w.pool->close();
}

// While the statements of a lost shared transaction run again one by one, a job that throws
// gets the crash, and so do the jobs after it that never ran; those that ran again before it
// are committed and answered with what they gave.
TEST(DbPoolOrder, AJobThrowingAfterALostSharedTransactionFailsOnlyItselfAndThoseAfterIt) {
    SharedWriters w(queued());
    w.hold_gate();
    w.queue_insert(1);
    w.queue([](Connection& c) { return c.execute("ROLLBACK"); });
    w.queue([](Connection&) -> DbResult<std::uint64_t> { throw std::runtime_error("broken"); });
    w.queue_insert(4);
    w.sig.open("go");
    EXPECT_TRUE(w.first->get());
    auto stored = w.queued[0].get();
    ASSERT_TRUE(stored) << stored.error().text;
    EXPECT_EQ(stored.value(), 1u);
    auto rollback = w.queued[1].get();
    EXPECT_TRUE(rollback) << rollback.error().text;
    for (std::size_t i : {2u, 3u}) {
        auto r = w.queued[i].get();
        ASSERT_FALSE(r) << i;
        EXPECT_EQ(r.error().text, "attempted to communicate with a crashed background worker");
    }
    EXPECT_EQ(w.rows(), std::vector<std::string>{"1"});
    w.pool->close();
}

// In a shared cache (an in-memory database of several connections) our connections meet each
// other's table locks, which SQLite reports at once instead of waiting for them. A read of a
// table that our writer has written waits for its commit; many writers and readers at once
// all succeed.
TEST(DbPoolOrder, SharedCacheTableLocksAreWaitedForLikeFileLocks) {
    PoolOptions options;
    options.filename = "file:kelmora-order-shared-cache?mode=memory&cache=shared";
    options.uri = true;
    auto opened = DbPool::open(options);
    ASSERT_TRUE(opened) << opened.error().text;
    DbPool& pool = *opened.value();
    ASSERT_FALSE(test::exec(pool, "CREATE TABLE t (x INTEGER PRIMARY KEY)"));
    DbIoThreads io(4);
    DbSignals sig;
    auto writer =
        spawn_write(io.ctx().get_executor(), pool, [&](Connection& c) -> DbResult<std::uint64_t> {
            if (auto begun = c.execute("BEGIN"); !begun) return begun;
            auto stored = c.execute("INSERT INTO t VALUES (1)");
            sig.bump("written");
            sig.wait_gate("commit");
            if (auto done = c.execute("COMMIT"); !done) return done;
            return stored;
        });
    sig.wait_for("written", 1);
    auto reader = spawn_read(io.ctx().get_executor(), pool, count_rows);
    while (pool.stats().own_lock_waits == 0 && !reader.ready()) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(reader.ready());
    sig.open("commit");
    EXPECT_TRUE(writer.get());
    auto counted = reader.get();
    ASSERT_TRUE(counted) << counted.error().text;
    EXPECT_EQ(counted.value(), 1);

    constexpr int kEach = 200;
    std::vector<Pending<DbResult<std::uint64_t>>> writes;
    std::vector<Pending<DbResult<std::int64_t>>> reads;
    for (int i = 0; i < kEach; ++i) {
        const std::int64_t x = 100 + i;
        writes.push_back(spawn_write(
            io.ctx().get_executor(), pool,
            [x](Connection& c) { return c.execute("INSERT INTO t VALUES (?)", {Arg(x)}); },
            i % 2 ? Commit::Shared : Commit::Alone));
        reads.push_back(spawn_read(io.ctx().get_executor(), pool, count_rows));
    }
    for (auto& w : writes) {
        auto r = w.get();
        EXPECT_TRUE(r) << r.error().text;
    }
    for (auto& r : reads) {
        auto n = r.get();
        EXPECT_TRUE(n) << n.error().text;
    }
    EXPECT_EQ(test::dump(pool, "SELECT count(*) FROM t"),
              std::vector<std::string>{std::to_string(kEach + 1)});
    pool.close();
}

// A file in a shared cache: our connections hold its lock together, so a commit that meets
// another process's read lock can only wait for that process, and meanwhile the committing
// thread holds the cache's mutex that our readers need. Writers and readers go on beside a
// reader outside the pool for a few seconds: every job ends, each write either stored or
// refused as busy with nothing kept.
TEST(DbPoolOrder, ASharedCacheFileBesideAnotherReaderNeverHangs) {
    DbTempDir dir;
    auto options =
        parse_database_url("sqlite://" + dir.file("shared.db") + "?mode=rwc&cache=shared");
    ASSERT_TRUE(options) << options.error().text;
    auto opened = DbPool::open(std::move(options).value());
    ASSERT_TRUE(opened) << opened.error().text;
    DbPool& pool = *opened.value();
    ASSERT_FALSE(test::exec(pool, "CREATE TABLE t (x INTEGER PRIMARY KEY)"));

    std::atomic<bool> done{false};
    std::thread outsider([&] {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dir.file("shared.db").c_str(), &db), SQLITE_OK);
        while (!done) {
            if (sqlite3_exec(db, "BEGIN; SELECT count(*) FROM t", nullptr, nullptr, nullptr) ==
                SQLITE_OK)
                std::this_thread::sleep_for(50ms);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            std::this_thread::sleep_for(10ms);
        }
        sqlite3_close(db);
    });
    // A hang ends the test binary instead of the test run's time limit.
    std::thread watchdog([&] {
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (!done && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(10ms);
        if (!done) {
            std::fputs("jobs of the pool still unanswered after 60 s\n", stderr);
            std::_Exit(1);
        }
    });

    DbIoThreads io(4);
    const auto until = std::chrono::steady_clock::now() + 3s;
    std::atomic<std::int64_t> next{0};
    std::mutex m;
    std::set<std::int64_t> stored;
    std::vector<std::string> wrong;
    std::vector<std::future<void>> clients;
    for (int i = 0; i < 20; ++i) {
        const bool writer = i < 4;
        clients.push_back(asio::co_spawn(
            io.ctx(),
            [&, writer]() -> asio::awaitable<void> {
                while (std::chrono::steady_clock::now() < until) {
                    if (writer) {
                        const std::int64_t x = next++;
                        auto r = co_await pool.run_write(
                            [x](Connection& c) {
                                return c.execute("INSERT INTO t VALUES (?)", {Arg(x)});
                            },
                            x % 2 ? Commit::Shared : Commit::Alone);
                        std::lock_guard lock(m);
                        if (r)
                            stored.insert(x);
                        else if ((r.error().code & 0xff) != SQLITE_BUSY)
                            wrong.push_back(r.error().text);
                    } else if (auto n = co_await pool.run_read(count_rows); !n) {
                        std::lock_guard lock(m);
                        wrong.push_back(n.error().text);
                    }
                }
            },
            asio::use_future));
    }
    for (auto& c : clients) c.get();
    done = true;
    outsider.join();
    watchdog.join();
    for (const auto& w : wrong) ADD_FAILURE() << w;
    EXPECT_FALSE(stored.empty());
    std::vector<std::string> expected;
    for (std::int64_t x : stored) expected.push_back(std::to_string(x));
    EXPECT_EQ(test::dump(pool, "SELECT x FROM t ORDER BY x"), expected);
    pool.close();
}


// Reads that follow each other on a connection's thread share one read transaction. Every
// read that starts after a write has returned sees it all the same: the shared transactions
// make way for our writer at once and for another process's writer within their time bound.
// In WAL mode a read transaction reads an old snapshot, so there reads never share one.
TEST(DbPoolOrder, ReadsInARowShareATransactionAndSeeEveryWriteBeforeThem) {
    struct Case {
        const char* name;
        bool our_writer;
        bool wal;
    };
    for (const Case& k : {Case{"our writer", true, false}, Case{"another process", false, false},
                          Case{"another process, WAL", false, true}}) {
        SCOPED_TRACE(k.name);
        DbTempDir dir;
        sqlite3* outsider = nullptr;
        ASSERT_EQ(sqlite3_open(dir.file("p.db").c_str(), &outsider), SQLITE_OK);
        sqlite3_busy_timeout(outsider, 5000);
        ASSERT_EQ(sqlite3_exec(outsider,
                               k.wal ? "PRAGMA journal_mode = WAL; CREATE TABLE c (v INTEGER); "
                                       "INSERT INTO c VALUES (0)"
                                     : "CREATE TABLE c (v INTEGER); INSERT INTO c VALUES (0)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        auto pool = test::open_file_pool(dir.file("p.db"), queued());
        auto value = [](Connection& c) -> DbResult<std::int64_t> {
            auto rows = c.fetch_set("SELECT v FROM c");
            if (!rows) return fail(std::move(rows).error());
            return rows->int64(0, "v");
        };

        DbIoThreads io(8);
        std::atomic<bool> stop{false};
        std::vector<std::future<std::vector<std::string>>> readers;
        for (int i = 0; i < 48; ++i) {
            readers.push_back(asio::co_spawn(
                io.ctx(),
                [&]() -> asio::awaitable<std::vector<std::string>> {
                    std::vector<std::string> wrong;
                    std::int64_t seen = 0;
                    while (!stop) {
                        auto v = co_await pool->run_read(value);
                        if (!v)
                            wrong.push_back(v.error().text);
                        else if (*v < seen)
                            wrong.push_back("the value went back");
                        else
                            seen = *v;
                        // A read that ran here did not suspend: let the writer's coroutine in.
                        co_await asio::post(asio::use_awaitable);
                    }
                    co_return wrong;
                },
                asio::use_future));
        }
        for (std::int64_t i = 1; i <= 40; ++i) {
            if (k.our_writer) {
                auto wrote = spawn_write(io.ctx().get_executor(), *pool, [i](Connection& c) {
                                 return c.execute("UPDATE c SET v = ?", {Arg(i)});
                             }).get();
                ASSERT_TRUE(wrote) << wrote.error().text;
            } else {
                const std::string sql = "UPDATE c SET v = " + std::to_string(i);
                ASSERT_EQ(sqlite3_exec(outsider, sql.c_str(), nullptr, nullptr, nullptr),
                          SQLITE_OK)
                    << sqlite3_errmsg(outsider);
            }
            auto read = spawn_read(io.ctx().get_executor(), *pool, value).get();
            ASSERT_TRUE(read) << read.error().text;
            EXPECT_EQ(*read, i);
            std::this_thread::sleep_for(2ms);
        }
        stop = true;
        for (auto& r : readers)
            for (const auto& w : r.get()) ADD_FAILURE() << w;
        const PoolStats stats = pool->stats();
        if (k.wal) {
            EXPECT_EQ(stats.shared_reads, 0u);
        } else {
            EXPECT_GT(stats.shared_reads, 0u);
        }
        if (k.our_writer) {
            EXPECT_EQ(stats.busy_sleeps, 0u);
        }
        pool->close();
        sqlite3_close(outsider);
    }
}

}  // namespace
}  // namespace kelmora::db
