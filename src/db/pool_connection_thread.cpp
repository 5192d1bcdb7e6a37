// What a connection's thread does: runs the jobs it is given or takes, tells their callers,
// hands the writer gate on, and waits for the next job.
#include <algorithm>

#include "core/result_relay.hpp"
#include "db/pool.hpp"
#include "db/shared_commit.hpp"

namespace kelmora::db::pool_impl {

namespace {

// How long a connection with nothing to do looks for the next job before it sleeps.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);
// Writers that may follow each other while readers wait.
constexpr int kWritersInARow = 8;
// A job that leaves its result to threads awake anyway takes less than this.
constexpr auto kShortJob = std::chrono::microseconds(100);
// Writers of one statement each that commit together at most.
constexpr std::size_t kCommitSharers = 64;

}  // namespace

// Runs jobs until the connection is to close; returns with `lock` held. While reads wait
// that came before every other job, it takes them one after the other without the lock,
// and they share one read transaction for as long as no writer of ours waits for them.
void Pool::serve(Slot& s, Lock& lock) {
    bool fresh = true;
    for (;;) {
        if (!s.job) {
            if (closed_ || s.retire || (!fresh && expired(s))) return;
            s.look = false;
            s.job = next_job(s);
            if (!s.job) {
                if (!await_job(s, lock)) return;
                continue;
            }
        }
        fresh = false;
        Job job = std::move(*s.job);
        s.job.reset();
        s.ready.store(false, std::memory_order_relaxed);
        take_commit_sharers(s, job);
        lock.unlock();
        // Reads share a read transaction once more of them wait.
        if (reads_.size() != 0) s.conn.share_reads();
        bool ran = run_and_tell(s, job);
        while (ran && !s.job && !closed_.load(std::memory_order_relaxed) && !expired(s)) {
            auto read = reads_.pop_before(queued_.oldest_arrival());
            if (!read) break;
            if (reads_.size() != 0) s.conn.share_reads();
            ran = run_and_tell(s, *read);
        }
        s.conn.end_shared_reads();
        lock.lock();
        if (!ran) return;
    }
}

// Runs the job (and the writers taken with it), hands the gate on and tells each caller;
// false when a job threw.
bool Pool::run_and_tell(Slot& s, Job& job) {
    const auto started = Clock::now();
    if (s.together.empty()) {
        job.crashed = !run_job(s.conn, job);
    } else {
        shared_commits_.fetch_add(commit_together(s.conn, s.conn.wait, locks_, job, s.together),
                                  std::memory_order_relaxed);
    }
    const bool crashed = job.crashed || std::any_of(s.together.begin(), s.together.end(),
                                                    [](const Job& j) { return j.crashed; });
    // Counted as free while the caller is told, so that the caller's next job does not
    // open another connection.
    finishing_.fetch_add(1, std::memory_order_relaxed);
    // The next writer may start while this caller is told.
    if (s.conn.wait.holds_gate) hand_on_gate(s, crashed);
    // After a short job the next result follows soon: threads that are awake anyway may take
    // this one to its caller meanwhile (it is carried at the latest with that next one, or
    // before this thread waits). After a long one, this thread tells its callers itself.
    leave_results_to_awake_threads(Clock::now() - started < kShortJob);
    auto outcome = [](const Job& j) {
        return j.crashed ? std::optional<DbError>(worker_crashed()) : std::nullopt;
    };
    job.done(outcome(job));
    for (Job& j : s.together) j.done(outcome(j));
    s.together.clear();
    finishing_.fetch_sub(1, std::memory_order_relaxed);
    return !crashed;
}

// A writer of one statement that holds the gate takes the writers of that kind queued
// right behind it, to commit with them. Called with the lock held.
void Pool::take_commit_sharers(Slot& s, const Job& job) {
    if (!job.shares_commit || !s.conn.wait.holds_gate) return;
    queued_.take_sharers(s.together, kCommitSharers - 1);
}

// Gives the gate back after a job. A waiting writer follows on this connection at once,
// and readers that had to finish for this writer's commit stay out for it: draining them,
// a long report among them, costs more than a commit, so a run of writers pays for it
// once. The run is bounded so that readers get their turn.
void Pool::hand_on_gate(Slot& s, bool crashed) {
    Lock lock(mutex_);
    const bool next =
        !crashed && !closed_ && queued_.writers_wait() && writers_in_a_row_ < kWritersInARow;
    locks_.release(s.conn.wait, next);
    if (next && locks_.try_take(s.conn.wait, queued_.first_writer()->external_mark)) {
        s.job = queued_.take_writer();
        ++writers_in_a_row_;
    } else if (!next) {
        // (A connection that waited for the gate on its own thread took it: the run goes
        // on with it.)
        writers_in_a_row_ = 0;
    }
}

// Waits in the idle set, or claimed by a reader, until a job is given or the queues are
// to be looked at (true), or the connection is to close.
bool Pool::await_job(Slot& s, Lock& lock) {
    s.conn.end_shared_reads();
    s.warm_until.store(0, std::memory_order_relaxed);
    make_idle(s);
    spin_for_job(s, lock);
    for (;;) {
        if (s.job || s.look) return true;
        if (s.retire) return false;
        auto until = Clock::now() + options_.idle_timeout;
        if (idle_.contains(s.bit)) {
            const Clock::time_point since(Clock::duration(s.idle_since.load()));
            until =
                std::min(since + options_.idle_timeout, s.conn.opened_at() + options_.max_lifetime);
            if ((closed_ || Clock::now() >= until) && idle_.take_back(s.bit)) return false;
        }
        // Claimed by a reader, the connection comes back with a job, to close, or to the
        // idle set without a wake-up (which would cost every read a system call); its idle
        // time is then looked at when this wait ends.
        s.sleeping = true;
        s.wake.wait_until(lock, until);
        s.sleeping = false;
    }
}

// Under load the next job comes within microseconds; looking for it a little while is
// cheaper than sleeping and being woken for it. A read queued meanwhile is taken at once.
void Pool::spin_for_job(Slot& s, Lock& lock) {
    lock.unlock();
    carry_left_results();
    const auto spin_end = Clock::now() + kSpinBeforeSleep;
    bool took_back = false;
    while (!s.ready.load(std::memory_order_acquire) && Clock::now() < spin_end) {
        if (reads_.size() != 0 && idle_.take_back(s.bit)) {
            took_back = true;
            break;
        }
        __builtin_ia32_pause();
    }
    lock.lock();
    if (took_back) s.look = true;
}

}  // namespace kelmora::db::pool_impl
