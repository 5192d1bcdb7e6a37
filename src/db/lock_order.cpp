#include "db/lock_order.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace kelmora::db {

bool LockOrder::try_take(WaitState& w, Clock::duration mark) {
    std::lock_guard lock(mutex_);
    if (holder_ || !waiting_.empty()) return false;
    holder_ = &w;
    held_.store(true, std::memory_order_relaxed);
    w.holds_gate = true;
    w.carry = external_clock_locked(Clock::now()) - mark;
    return true;
}

void LockOrder::take(WaitState& w) {
    std::unique_lock lock(mutex_);
    if (!holder_) {
        holder_ = &w;
        held_.store(true, std::memory_order_relaxed);
        w.holds_gate = true;
        return;
    }
    ++counts_.own_lock_waits;
    const auto mark = external_clock_locked(Clock::now());
    waiting_.push_back(&w);
    released_.wait(lock, [&] { return holder_ == &w; });
    w.waited += external_clock_locked(Clock::now()) - mark;
}

bool LockOrder::release(WaitState& w, bool keep_readers_out) {
    std::lock_guard lock(mutex_);
    w.holds_gate = false;
    if (!keep_readers_out) draining_.store(false, std::memory_order_seq_cst);
    epoch_.fetch_add(1, std::memory_order_acq_rel);
    if (waiting_.empty()) {
        holder_ = nullptr;
        held_.store(false, std::memory_order_relaxed);
    } else {
        holder_ = waiting_.front();
        waiting_.pop_front();
        holder_->holds_gate = true;
    }
    released_.notify_all();
    return holder_ == nullptr;
}

LockOrder::Clock::duration LockOrder::external_clock() {
    std::lock_guard lock(mutex_);
    return external_clock_locked(Clock::now());
}

LockOrder::Clock::duration LockOrder::external_clock_locked(Clock::time_point now) const {
    return external_total_ + (external_now_ ? now - external_since_ : Clock::duration{});
}

void LockOrder::wait_for_writer(WaitState& w) {
    std::unique_lock lock(mutex_);
    if (!draining_.load(std::memory_order_seq_cst)) return;
    ++counts_.own_lock_waits;
    const auto mark = external_clock_locked(Clock::now());
    released_.wait(lock, [&] { return !draining_.load(std::memory_order_seq_cst); });
    w.waited += external_clock_locked(Clock::now()) - mark;
}

bool LockOrder::on_busy(WaitState& w, sqlite3* db) {
    // In a shared cache our connections hold the file's lock together, so what holds it now
    // is another process; and this thread holds the cache's mutex, which our other
    // connections need to get anywhere. Wait for that process alone.
    if (w.shared_cache) return sleep_for_other_process(w, w.holds_gate);
    return w.holds_gate ? writer_busy(w, db) : reader_busy(w);
}

// The writer holds the write lock and needs the exclusive one (to commit, or to spill its
// cache): every read lock must go first. Ours are counted, so it waits for the last of them to
// finish while new ones stay out; what is left is another process's.
bool LockOrder::writer_busy(WaitState& w, sqlite3* db) {
    if (sqlite3_txn_state(db, "main") == SQLITE_TXN_WRITE && drain_readers(w)) return true;
    return sleep_for_other_process(w, true);
}

// Keeps new readers out and waits for the running ones to finish, until the statement's busy
// time-out is spent; true when some of them may have held what the writer needs.
bool LockOrder::drain_readers(WaitState& w) {
    const bool newly = !draining_.exchange(true, std::memory_order_seq_cst);
    if (on_drain_) on_drain_();
    if (readers_.load(std::memory_order_seq_cst) > 0) {
        std::unique_lock lock(mutex_);
        ++counts_.own_lock_waits;
        const auto start = Clock::now();
        const bool drained = drained_.wait_until(lock, deadline_of(w, start), [&] {
            return readers_.load(std::memory_order_seq_cst) == 0;
        });
        w.waited += Clock::now() - start;
        w.drain_seen = drain_epoch_.load(std::memory_order_relaxed);
        return drained;
    }
    // A reader may have finished between SQLite's try and this look.
    const auto drains = drain_epoch_.load(std::memory_order_relaxed);
    if (newly || drains != w.drain_seen) {
        w.drain_seen = drains;
        return true;
    }
    return false;
}

// In a shared cache the writer's table locks meet our readers' table locks: the writer waits
// for the readers to finish, a reader for the writer to give the gate back, as for the file's
// locks. The statement has been reset, so this thread holds none of SQLite's mutexes.
bool LockOrder::on_table_lock(WaitState& w) {
    if (w.holds_gate) return drain_readers(w) || sleep_for_other_process(w, true);
    return reader_busy(w);
}

// A reader that meets a lock holds none itself. When our writer holds the gate, the lock is
// most likely its own: wait until it has given the gate back, then try again; all within the
// statement's busy time-out.
bool LockOrder::reader_busy(WaitState& w) {
    leave_read(w);
    bool again;
    const auto start = Clock::now();
    const auto deadline = deadline_of(w, start);
    {
        std::unique_lock lock(mutex_);
        const auto seen = epoch_.load(std::memory_order_relaxed);
        if (holder_) {
            ++counts_.own_lock_waits;
            again = released_.wait_until(
                lock, deadline, [&] { return epoch_.load(std::memory_order_relaxed) != seen; });
            w.waited += Clock::now() - start;
        } else {
            // Our writer may have let go between SQLite's try and this look.
            again = seen != w.gate_seen;
        }
        w.gate_seen = epoch_.load(std::memory_order_relaxed);
    }
    if (!again) again = sleep_for_other_process(w, false);
    return again && enter_read_before(w, deadline_of(w, Clock::now()));
}

// Counts the reader in again, waiting for our writer that keeps readers out until `deadline`.
bool LockOrder::enter_read_before(WaitState& w, Clock::time_point deadline) {
    while (!enter_read(w)) {
        std::unique_lock lock(mutex_);
        const auto start = Clock::now();
        const bool passed = released_.wait_until(
            lock, deadline, [&] { return !draining_.load(std::memory_order_seq_cst); });
        w.waited += Clock::now() - start;
        if (!passed) return false;
    }
    return true;
}

// SQLite's own busy handler's steps, so another process's lock is waited for as before.
bool LockOrder::sleep_for_other_process(WaitState& w, bool writer) {
    using std::chrono::milliseconds;
    static constexpr milliseconds kSteps[] = {
        milliseconds(1),  milliseconds(2),  milliseconds(5),  milliseconds(10),
        milliseconds(15), milliseconds(20), milliseconds(25), milliseconds(25),
        milliseconds(25), milliseconds(50), milliseconds(50), milliseconds(100)};
    constexpr int kLast = static_cast<int>(std::size(kSteps)) - 1;
    if (w.waited >= busy_timeout_) return false;
    const Clock::duration step =
        std::min<Clock::duration>(kSteps[std::min(w.sleeps, kLast)], busy_timeout_ - w.waited);
    ++w.sleeps;
    sleepers_.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard lock(mutex_);
        ++counts_.busy_sleeps;
        if (writer) {
            external_now_ = true;
            external_since_ = Clock::now();
        }
    }
    std::this_thread::sleep_for(step);
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
    if (writer) {
        std::lock_guard lock(mutex_);
        external_total_ += Clock::now() - external_since_;
        external_now_ = false;
    }
    w.waited += step;
    return true;
}

LockCounts LockOrder::counts() {
    std::lock_guard lock(mutex_);
    LockCounts counts = counts_;
    counts.shared_reads = shared_reads_.load(std::memory_order_relaxed);
    return counts;
}

}  // namespace kelmora::db
