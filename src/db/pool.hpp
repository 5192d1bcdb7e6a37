#pragma once
// The pool behind DbPool::open, shared by the files that build it, one part each:
//   db_pool.cpp                 opening, submitting, closing, the counters, the callers' handle;
//   pool_queueing.cpp           queueing jobs, handing them to free connections, their time-out;
//   pool_reads_here.cpp         reads on the calling thread, and the read transactions that idle
//                               connections keep for the next one;
//   pool_connections.cpp        opening connections and their threads, and their end;
//   pool_connection_thread.cpp  what a connection's thread does: runs jobs, hands the writer
//                               gate on, waits for the next job.
// The parts it is built from have headers of their own: the idle set, the read queue, the job
// queues, the writer gate (LockOrder), the shared commit and the watchdog.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "db/db_pool.hpp"
#include "db/idle_set.hpp"
#include "db/job_queues.hpp"
#include "db/lock_order.hpp"
#include "db/pool_job.hpp"
#include "db/read_queue.hpp"
#include "db/spinning_mutex.hpp"
#include "db/watchdog.hpp"
#include "db/worker.hpp"

namespace kelmora::db::pool_impl {

using Clock = std::chrono::steady_clock;

// One connection and the thread that runs the jobs given to it. While it has none, it is in
// the idle set, from which a read may claim it for an attempt on its own thread.
struct Slot {
    Slot(const PoolOptions& options, LockOrder& locks, unsigned place)
        : conn(options, locks), place(place), bit(std::uint64_t{1} << place) {}
    Worker conn;
    const unsigned place;
    const std::uint64_t bit;         // in the idle set
    std::optional<Job> job;          // given under the lock
    std::vector<Job> together;       // writers taken with `job` to commit with it
    std::atomic<bool> ready{false};  // a job was given, or the queues are to be looked at
    bool look = false;               // woken to look at the queues itself (under the lock)
    bool sleeping = false;
    bool retire = false;  // to be closed: lifetime over, or a job threw on it
    std::atomic<Clock::rep> idle_since{0};
    // Idle with a read transaction open for the next read on an I/O thread, until this time
    // (0: none). Set before the connection goes idle; whoever claims it finds the truth in
    // its Worker.
    std::atomic<Clock::rep> warm_until{0};
    std::condition_variable_any wake;
};

// The pool. Its parts: the idle set (connections without a job, claimed without a lock), the
// read queue (reads waiting for a connection, behind a lock of their own), the queues of other
// jobs and writers under the pool's lock, the writer gate (LockOrder), the shared commit and
// the watchdog of the acquire time-out.
//
// A read first looks for an idle connection and runs at once on the calling thread. When none
// is free it waits in the read queue, and the connection threads, which take reads from it
// without the pool's lock while reads wait, run it and hand the result back. Reads that follow
// each other on a connection share one read transaction (the file's lock is taken once for
// them), for a millisecond at most: an idle connection may keep it for the next read on an
// I/O thread, and the watchdog ends it at its bound, or our writer when it waits for the
// readers. Writers wait for the gate in their own queue; between the queues a free connection
// takes the job that came first. Connections are opened while jobs wait and fewer than the
// maximum are open, and close after their idle time or at the end of their lifetime (a new
// connection always runs at least one job when one waits).
class Pool final : public DbPool, public std::enable_shared_from_this<Pool> {
  public:
    explicit Pool(PoolOptions options);

    // Opens the first connection on its thread and waits for the outcome.
    std::optional<DbError> open_first();
    // An in-memory database ends with its last connection, which the idle and lifetime rules
    // would close: the pool holds one handle of its own on it for as long as it lives.
    void keep_memory_database();

    boost::asio::awaitable<std::optional<DbError>> submit(
        std::function<void(Connection&)> job) override;
    boost::asio::awaitable<std::optional<DbError>> submit_write(
        std::function<void(Connection&)> job, Commit commit) override;
    boost::asio::awaitable<std::optional<DbError>> submit_read(
        std::function<void(Connection&)> job) override;
    std::optional<DbError> submit_blocking(std::function<void(Connection&)> job) override;
    ReadHere try_read_here(const std::function<void(Connection&)>& job) override;
    PoolStats stats() override;
    void close() override;

  private:
    using Lock = std::unique_lock<SpinningMutex>;
    enum class Kind { Any, Read, Write, SharedWrite };
    enum class Attempt { Done, Moved, Crashed };

    static PoolOptions sane(PoolOptions options);

    // Queueing (pool_queueing.cpp).
    boost::asio::awaitable<std::optional<DbError>> submit_as(std::function<void(Connection&)> job,
                                                             Kind kind);
    void enqueue(std::function<void(Connection&)> work,
                 std::function<void(std::optional<DbError>)> done, Kind kind);
    void queue_read(Job job);
    std::optional<Job> next_job(Slot& s);
    void hand_out();
    void send_to_look(Slot& s, bool retire = false);
    Clock::time_point expire(Clock::time_point now);

    // Reads on the calling thread (pool_reads_here.cpp).
    Attempt attempt(Slot& s, const std::function<void(Connection&)>& job);
    Slot* borrow();
    Slot* borrow_soon();
    void give_back(Slot& s, Attempt outcome);
    void settle_idle(Slot& s);
    void cool(Slot& s);
    Clock::time_point cool_idle(Clock::time_point now);

    // Connections and their threads (pool_connections.cpp).
    void grow(Lock& lock);
    std::optional<DbError> start_thread(std::function<void(std::optional<DbError>)> on_open);
    void start_watchdog();
    void fail_first_waiting(Lock& lock, const DbError& err);
    void connection_main(std::function<void(std::optional<DbError>)> on_open);
    void thread_ended();

    // A connection's thread (pool_connection_thread.cpp).
    void serve(Slot& s, Lock& lock);
    bool run_and_tell(Slot& s, Job& job);
    void take_commit_sharers(Slot& s, const Job& job);
    void hand_on_gate(Slot& s, bool crashed);
    bool await_job(Slot& s, Lock& lock);
    void spin_for_job(Slot& s, Lock& lock);

    bool nothing_waiting() const { return queued_.size() == 0 && reads_.size() == 0; }

    bool expired(const Slot& s) const {
        return Clock::now() >= s.conn.opened_at() + options_.max_lifetime;
    }

    // Wakes the slot's thread to look at its job, the queues or its end. Called with the lock
    // held.
    static void signal(Slot& s) {
        s.ready.store(true, std::memory_order_release);
        if (s.sleeping) s.wake.notify_one();
    }

    void make_idle(Slot& s) {
        s.idle_since.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        idle_.put(s.bit);
    }

    struct CloseHandle {
        void operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }
    };

    static thread_local bool pool_thread_;

    PoolOptions options_;
    LockOrder locks_;  // the writer gate
    IdleSet<Slot> idle_;
    ReadQueue reads_;
    Watchdog watchdog_;
    SpinningMutex mutex_;                      // the queues below, the connections' bookkeeping
    std::condition_variable_any all_stopped_;  // close() waits for the threads
    JobQueues queued_;                         // writers, and jobs of any other kind
    std::atomic<std::uint64_t> next_arrival_{0};
    int writers_in_a_row_ = 0;
    std::vector<Slot*> slots_;  // every open connection
    std::uint64_t places_ = 0;  // their places in the idle set
    std::atomic<bool> closed_{false};
    bool watch_started_ = false;
    std::atomic<std::size_t> open_{0};       // opening or open connections
    std::size_t opening_ = 0;                // connections being opened
    std::size_t threads_ = 0;                // connection threads and the watch
    std::atomic<std::size_t> finishing_{0};  // connections handing a result back
    std::atomic<std::uint64_t> reads_here_{0};
    std::atomic<std::uint64_t> reads_moved_{0};
    std::atomic<std::uint64_t> shared_commits_{0};
    std::unique_ptr<sqlite3, CloseHandle> keeper_;  // an in-memory database's own handle
};

}  // namespace kelmora::db::pool_impl
