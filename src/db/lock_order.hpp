#pragma once
// How the pool's own connections meet each other's locks on the database file: they queue in
// the process and are woken the moment the lock they need is free, instead of sleeping in
// SQLite's busy handler. Writers go one at a time, in arrival order, through the writer gate;
// readers go together. SQLite's busy time-out is left for locks of other processes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

struct sqlite3;

namespace kelmora::db {

// What one connection's current statement knows about its waiting. Owned by the connection;
// the fields are read and written by the thread that runs the statement, except `holds_gate`,
// which the gate sets under its lock while the connection waits for it or before it runs.
struct WaitState {
    using Duration = std::chrono::steady_clock::duration;
    bool holds_gate = false;       // this connection is the pool's one writer
    bool shared_cache = false;     // the pool's connections share one cache and its file lock
    bool counted = false;          // counted among the running readers
    std::uint64_t gate_seen = 0;   // the gate's release count the statement last saw
    std::uint64_t drain_seen = 0;  // the readers' drain count the writer last saw
    Duration waited{};             // this statement's wait behind other processes' locks
    Duration carry{};              // such a wait before the statement began, in the writers' queue
    int sleeps = 0;                // sleeps of this statement for other processes' locks
};

struct LockCounts {
    std::uint64_t own_lock_waits = 0;  // waits for one of our own connections
    std::uint64_t busy_sleeps = 0;     // sleeps for another process's lock
    std::uint64_t shared_reads = 0;    // reads that ran in a read transaction opened before them
};

class LockOrder {
  public:
    using Clock = std::chrono::steady_clock;
    explicit LockOrder(std::chrono::milliseconds busy_timeout) : busy_timeout_(busy_timeout) {}

    // ---- the writer gate ----

    // Takes the gate for a writer that is about to run on a connection, unless it is held or a
    // connection already waits for it. `mark` is external_clock() when the writer arrived: the
    // time it spent queued behind another process's lock counts against its busy time-out.
    bool try_take(WaitState& w, Clock::duration mark);
    // Takes the gate for a statement on a connection's own thread, waiting as long as it must;
    // such a waiter goes before writers that have no connection yet.
    void take(WaitState& w);
    // Gives the gate back; true when it is free for a writer that waits for a connection.
    // `keep_readers_out`: the next writer follows at once, so readers that had to finish for
    // this one stay out instead of starting work that the next one would have to wait for.
    bool release(WaitState& w, bool keep_readers_out = false);
    bool gate_free() const { return !held_.load(std::memory_order_relaxed); }
    std::uint64_t releases() const { return epoch_.load(std::memory_order_acquire); }

    // The total time our writers have slept for another process's lock: waiting behind them is
    // waiting for that lock too.
    Clock::duration external_clock();

    // ---- readers ----

    // Counts a read statement in; false (and not counted) while our writer waits for the
    // readers to finish.
    bool enter_read(WaitState& w) {
        readers_.fetch_add(1, std::memory_order_seq_cst);
        if (draining_.load(std::memory_order_seq_cst)) {
            drop_reader();
            return false;
        }
        w.counted = true;
        return true;
    }
    void leave_read(WaitState& w) {
        if (!w.counted) return;
        w.counted = false;
        drop_reader();
    }
    // Called when our writer begins to wait for the readers: read transactions that idle
    // connections keep open must end. Set before any connection opens.
    void on_drain(std::function<void()> f) { on_drain_ = std::move(f); }
    // Our writer waits for the readers to finish (or keeps them out for the next writer).
    bool draining() const { return draining_.load(std::memory_order_seq_cst); }
    // Waits until our writer that keeps readers out has finished.
    void wait_for_writer(WaitState& w);
    // Whether a connection of ours may be inside SQLite holding a shared cache's mutex for
    // long: a writer holds the gate, or a statement sleeps for another process's lock.
    bool cache_may_be_held() const {
        return held_.load(std::memory_order_relaxed) ||
               sleepers_.load(std::memory_order_relaxed) > 0;
    }

    // ---- SQLite's busy callback, on a connection's own thread ----

    // True to try the lock again: at once when one of our own connections held it and has let
    // go, after a short sleep when another process holds it. Every wait here ends when the
    // statement's busy time-out is spent, and none waits for one of our connections that may
    // need a mutex of SQLite's that this thread holds.
    bool on_busy(WaitState& w, sqlite3* db);
    // The same for a table lock of another connection of the same shared cache, which SQLite
    // reports at once instead of calling the busy handler; on the connection's own thread,
    // after the statement was reset.
    bool on_table_lock(WaitState& w);

    void note_shared_read() { shared_reads_.fetch_add(1, std::memory_order_relaxed); }

    LockCounts counts();

  private:
    void drop_reader() {
        if (readers_.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
            draining_.load(std::memory_order_seq_cst)) {
            std::lock_guard lock(mutex_);
            drain_epoch_.fetch_add(1, std::memory_order_relaxed);
            drained_.notify_all();
        }
    }
    bool writer_busy(WaitState& w, sqlite3* db);
    bool drain_readers(WaitState& w);
    bool reader_busy(WaitState& w);
    bool enter_read_before(WaitState& w, Clock::time_point deadline);
    // When a wait of the statement's must end: what is left of its busy time-out.
    Clock::time_point deadline_of(const WaitState& w, Clock::time_point now) const {
        return now + (w.waited < busy_timeout_ ? busy_timeout_ - w.waited : Clock::duration{});
    }
    bool sleep_for_other_process(WaitState& w, bool writer);
    Clock::duration external_clock_locked(Clock::time_point now) const;

    const Clock::duration busy_timeout_;
    std::function<void()> on_drain_;
    std::mutex mutex_;
    std::condition_variable released_;  // the gate changed hands or was given back
    std::condition_variable drained_;   // the last running reader has finished
    WaitState* holder_ = nullptr;
    std::atomic<bool> held_{false};
    std::atomic<std::uint64_t> epoch_{0};  // times the gate was given back
    std::deque<WaitState*> waiting_;       // connections waiting for the gate, in arrival order
    std::atomic<int> readers_{0};
    std::atomic<bool> draining_{false};  // our writer waits for the readers to finish
    std::atomic<std::uint64_t> drain_epoch_{0};
    std::atomic<int> sleepers_{0};  // statements sleeping for another process's lock
    std::atomic<std::uint64_t> shared_reads_{0};
    Clock::duration external_total_{};
    Clock::time_point external_since_{};
    bool external_now_ = false;
    LockCounts counts_;
};

}  // namespace kelmora::db
