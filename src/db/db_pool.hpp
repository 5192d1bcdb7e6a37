#pragma once
// The pool of SQLite connections. Each connection owns a thread that runs its statements; a
// request coroutine submits a job and waits without holding an I/O thread. A read that can
// finish without waiting runs at once on the calling thread instead, when a connection is free. The
// pool's writers take turns through one gate in arrival order while its readers go together, so its
// connections queue for each other instead of sleeping in SQLite's busy handler.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "db/connection.hpp"

namespace kelmora::db {

struct PoolOptions {
    std::string filename;  // path, ":memory:" or a "file:" URI
    bool uri = false;      // filename is a SQLite URI (query keys mode, cache, immutable, vfs)
    bool create = false;   // create a missing file
    std::size_t max_connections = 10;
    std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
    std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
    std::chrono::milliseconds busy_timeout = std::chrono::seconds(5);
    std::size_t statement_cache = 100;
    // The VM steps a read may take on the calling thread before it moves to a connection's
    // own thread: about a millisecond of work (the goods report by period, some 34,000 steps,
    // takes 1.5 ms).
    std::uint64_t attempt_steps = 20000;
};

// How a write job commits: on its own, or, for a job of one statement that writes (no
// transaction of its own), together with the writers of that kind queued beside it.
enum class Commit { Alone, Shared };

struct PoolStats {
    std::uint64_t reads_here = 0;      // read jobs that ran to their end on the calling thread
    std::uint64_t reads_moved = 0;     // read jobs that ran again on a connection's thread
    std::uint64_t own_lock_waits = 0;  // waits of a connection for another of the pool's
    std::uint64_t busy_sleeps = 0;     // sleeps in the busy handler for another process's lock
    std::uint64_t shared_reads = 0;    // reads that ran in a read transaction opened before them
    std::uint64_t shared_commits = 0;  // write jobs whose commit was shared with other jobs
    std::uint64_t waiting = 0;         // jobs waiting now for a connection (or the writer gate)
    std::uint64_t open = 0;            // connections open now (or being opened)
};

class DbPool {
  public:
    // Opens the pool and one connection at once (kept idle), so a database that cannot be
    // opened fails here.
    static DbResult<std::shared_ptr<DbPool>> open(PoolOptions options);
    virtual ~DbPool() = default;

    // Runs `job` on a pooled connection's thread; the caller's coroutine resumes on its own
    // executor afterwards. Gives an error only when no connection could be had (time-out,
    // closed pool, crashed worker); the job's own results travel through its captures. A
    // statement of the job that writes waits for the writer gate there.
    virtual boost::asio::awaitable<std::optional<DbError>> submit(
        std::function<void(Connection&)> job) = 0;

    // The same for a job that writes: it waits for the writer gate before it takes a
    // connection, so writers in line hold none. Writers of one statement each (Commit::Shared)
    // that find each other in line commit together, and each is told after that commit.
    virtual boost::asio::awaitable<std::optional<DbError>> submit_write(
        std::function<void(Connection&)> job, Commit /*commit*/) {
        return submit(std::move(job));
    }

    // What a read's attempt on the calling thread came to.
    struct ReadHere {
        enum class Outcome {
            Done,          // it ran to its end (`error`: the pool failed it)
            NoConnection,  // none was free: submit_read it
            Moved,         // it met a lock or ran past its budget; its results are void: submit it
        };
        Outcome outcome;
        std::optional<DbError> error;
    };

    // Runs a job that only reads at once on the calling thread, with a connection that is free
    // now, if it can finish without waiting for a lock and within a small step budget. It
    // never waits for a lock; with every connection busy and no job queued it looks for one to
    // come free for at most 0.1 ms.
    virtual ReadHere try_read_here(const std::function<void(Connection&)>& /*job*/) {
        return {ReadHere::Outcome::NoConnection, std::nullopt};
    }

    // A read that found no free connection waits in line, in a queue of the reads' own; when
    // it is its turn, a connection's thread runs it.
    virtual boost::asio::awaitable<std::optional<DbError>> submit_read(
        std::function<void(Connection&)> job) {
        return submit(std::move(job));
    }

    virtual PoolStats stats() { return {}; }

    // The same, blocking the calling thread; for start-up and tests.
    virtual std::optional<DbError> submit_blocking(std::function<void(Connection&)> job) = 0;

    virtual void close() = 0;

    // Typed helpers: `job` returns DbResult<T>.
    template <class F>
    auto run(F job) -> boost::asio::awaitable<std::invoke_result_t<F&, Connection&>> {
        using R = std::invoke_result_t<F&, Connection&>;
        std::optional<R> out;
        auto err = co_await submit([&](Connection& c) { out.emplace(job(c)); });
        if (err) co_return fail(std::move(*err));
        co_return std::move(*out);
    }
    // A job that only reads (it may run twice, so it only returns what it read).
    template <class F>
    auto run_read(F job) -> boost::asio::awaitable<std::invoke_result_t<F&, Connection&>> {
        using R = std::invoke_result_t<F&, Connection&>;
        std::optional<R> out;
        std::function<void(Connection&)> work = [&](Connection& c) { out.emplace(job(c)); };
        auto here = try_read_here(work);
        if (here.outcome == ReadHere::Outcome::NoConnection) {
            here.error = co_await submit_read(std::move(work));
        } else if (here.outcome == ReadHere::Outcome::Moved) {
            here.error = co_await submit(std::move(work));
        }
        if (here.error) co_return fail(std::move(*here.error));
        co_return std::move(*out);
    }
    // A job that writes. With Commit::Shared it must be one statement, with no transaction of
    // its own: it may run inside a transaction with other such jobs, or run again after that
    // transaction was lost, and only what its last run gave counts.
    template <class F>
    auto run_write(F job, Commit commit = Commit::Alone)
        -> boost::asio::awaitable<std::invoke_result_t<F&, Connection&>> {
        using R = std::invoke_result_t<F&, Connection&>;
        std::optional<R> out;
        auto err = co_await submit_write([&](Connection& c) { out.emplace(job(c)); }, commit);
        if (err) co_return fail(std::move(*err));
        co_return std::move(*out);
    }
    // Runs `body(c)` (giving a DbResult) between BEGIN IMMEDIATE and COMMIT on one pooled
    // connection, as the pool's writer. Any failure, the COMMIT's included, rolls back, so the
    // statements take effect together or not at all and the connection goes back to the pool
    // without a transaction.
    template <class F>
    auto transaction(F body) -> boost::asio::awaitable<std::invoke_result_t<F&, Connection&>> {
        using R = std::invoke_result_t<F&, Connection&>;
        co_return co_await run_write([&](Connection& c) -> R {
            if (auto begun = c.execute("BEGIN IMMEDIATE"); !begun)
                return fail(std::move(begun).error());
            struct Guard {
                Connection& c;
                bool open = true;
                ~Guard() {
                    if (open) rollback_open_transaction(c);
                }
            } guard{c};
            R result = body(c);
            if (!result) return result;
            if (auto committed = c.execute("COMMIT"); !committed)
                return fail(std::move(committed).error());
            guard.open = false;
            return result;
        });
    }

    template <class F>
    auto run_blocking(F job) -> std::invoke_result_t<F&, Connection&> {
        using R = std::invoke_result_t<F&, Connection&>;
        std::optional<R> out;
        auto err = submit_blocking([&](Connection& c) { out.emplace(job(c)); });
        if (err) return fail(std::move(*err));
        return std::move(*out);
    }
};

using DbPoolPtr = std::shared_ptr<DbPool>;

}  // namespace kelmora::db
