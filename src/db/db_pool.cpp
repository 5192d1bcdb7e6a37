#include "db/db_pool.hpp"

#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/come_back.hpp"
#include "db/lock_order.hpp"
#include "db/worker.hpp"

namespace kelmora::db {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// A mutex that spins briefly before it sleeps: the pool's critical sections are a few
// instructions long, and many threads enter them, so sleeping at every collision costs more
// than it saves.
class SpinningMutex {
  public:
    SpinningMutex() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&m_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~SpinningMutex() { pthread_mutex_destroy(&m_); }
    SpinningMutex(const SpinningMutex&) = delete;
    SpinningMutex& operator=(const SpinningMutex&) = delete;
    void lock() { pthread_mutex_lock(&m_); }
    void unlock() { pthread_mutex_unlock(&m_); }
    bool try_lock() { return pthread_mutex_trylock(&m_) == 0; }

  private:
    pthread_mutex_t m_;
};

// A statement job waiting for a connection, or running on one. `done` is called exactly once:
// by the connection that ran the job, by the time-out watch, or by close().
struct Job {
    std::function<void(Connection&)> work;
    std::function<void(std::optional<DbError>)> done;
    Clock::time_point deadline;
    std::uint64_t arrival = 0;
    Clock::duration external_mark{};  // writers: the gate's external clock when they arrived
    bool attempt = false;             // a read that may get its attempt on a reader's thread
    bool shares_commit = false;       // a writer of one statement that may commit with others
    bool crashed = false;             // it threw, or a job run before it threw
};

// One connection and the thread that runs the jobs given to it. While it has none, it is in
// the pool's idle set, from which a read may claim it for an attempt on its own thread.
struct Slot {
    Slot(const PoolOptions& options, LockOrder& locks, unsigned index)
        : conn(options, locks), index(index), bit(std::uint64_t{1} << index) {}
    Worker conn;
    const unsigned index;
    const std::uint64_t bit;         // in the idle set
    std::optional<Job> job;          // given under the lock
    std::vector<Job> together;       // writers taken with `job` to commit with it
    std::atomic<bool> ready{false};  // a job was given or the thread must stop; read while spinning
    bool sleeping = false;
    bool retire = false;  // to be closed: lifetime over, or a job threw on it
    std::atomic<Clock::rep> idle_since{0};
    std::condition_variable_any wake;
};

// How long a connection with nothing to do looks for the next job before it sleeps.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);
// Writers that may follow each other while readers wait.
constexpr int kWritersInARow = 8;
// Writers of one statement each that commit together at most.
constexpr std::size_t kCommitSharers = 64;
// How long a read looks for a connection that is about to come free before it queues.
constexpr auto kLookForConnection = std::chrono::microseconds(100);
// Waiting reads that a reader runs on its own thread before it gives its connection back.
constexpr int kReadsHelped = 4;
// The idle set is one word of bits.
constexpr std::size_t kMaxConnections = 64;

// Jobs wait in two queues in arrival order: writers, who also wait for the writer gate, and
// everything else. A connection that comes free takes the older of the two heads that may run;
// with no job waiting it goes to the idle set, which readers claim from and give back to
// without the pool's lock (they are many, on every I/O thread).
// Connections are opened while jobs wait and fewer than the maximum are open, and close after
// their idle time or at the end of their lifetime (a new connection always runs at least one
// job when one waits).
class Pool final : public DbPool, public std::enable_shared_from_this<Pool> {
  public:
    explicit Pool(PoolOptions options)
        : options_(sane(std::move(options))), locks_(options_.busy_timeout) {}

    // Opens the first connection on its thread and waits for the outcome.
    std::optional<DbError> open_first() {
        auto opened = std::make_shared<std::promise<std::optional<DbError>>>();
        auto result = opened->get_future();
        {
            std::lock_guard lock(mutex_);
            ++open_;
            ++opening_;
        }
        if (auto err = start_thread([opened](std::optional<DbError> e) { opened->set_value(e); }))
            return err;
        return result.get();
    }

    asio::awaitable<std::optional<DbError>> submit(std::function<void(Connection&)> job) override {
        return submit_as(std::move(job), Kind::Any);
    }
    asio::awaitable<std::optional<DbError>> submit_write(std::function<void(Connection&)> job,
                                                         Commit commit) override {
        return submit_as(std::move(job),
                         commit == Commit::Shared ? Kind::SharedWrite : Kind::Write);
    }
    asio::awaitable<std::optional<DbError>> submit_read(
        std::function<void(Connection&)> job) override {
        return submit_as(std::move(job), Kind::Read);
    }

    std::optional<DbError> submit_blocking(std::function<void(Connection&)> job) override {
        auto done = std::make_shared<std::promise<std::optional<DbError>>>();
        auto result = done->get_future();
        enqueue(
            std::move(job), [done](std::optional<DbError> e) { done->set_value(std::move(e)); },
            Kind::Any);
        return result.get();
    }

    ReadHere try_read_here(const std::function<void(Connection&)>& job) override {
        Slot* s = borrow();
        if (!s) s = borrow_soon();
        if (!s) return {ReadHere::Outcome::NoConnection, std::nullopt};
        // Reads that wait for a connection run here too, on this thread that has one now, where
        // a connection's thread would first have to be woken: those that came first before this
        // one, those that came while it ran after it. A few, so that this thread's own requests
        // do not wait long.
        int helps = kReadsHelped;
        if (!help_waiting_reads(*s, helps)) return {ReadHere::Outcome::NoConnection, std::nullopt};
        const Attempt outcome = attempt(*s, job);
        if (outcome == Attempt::Done && !help_waiting_reads(*s, helps))
            return {ReadHere::Outcome::Done, std::nullopt};
        give_back(*s, outcome == Attempt::Crashed);
        if (outcome == Attempt::Crashed) return {ReadHere::Outcome::Done, worker_crashed()};
        if (outcome == Attempt::Moved) return {ReadHere::Outcome::Moved, std::nullopt};
        return {ReadHere::Outcome::Done, std::nullopt};
    }

    PoolStats stats() override {
        const LockCounts counts = locks_.counts();
        return {reads_here_.load(std::memory_order_relaxed),
                reads_moved_.load(std::memory_order_relaxed),
                counts.own_lock_waits,
                counts.busy_sleeps,
                shared_commits_.load(std::memory_order_relaxed),
                waiting_.load(std::memory_order_relaxed),
                open_connections()};
    }

    // An in-memory database ends with its last connection, which the idle and lifetime rules
    // would close: the pool holds one handle of its own on it for as long as it lives.
    void keep_memory_database() {
        sqlite3* handle = nullptr;
        if (sqlite3_open_v2(options_.filename.c_str(), &handle, Worker::open_flags(options_),
                            nullptr) == SQLITE_OK) {
            const char* file = sqlite3_db_filename(handle, "main");
            if (!file || !*file) {
                keeper_.reset(handle);
                return;
            }
        }
        sqlite3_close_v2(handle);
    }

    void close() override {
        std::vector<Job> waiting;
        {
            std::unique_lock lock(mutex_);
            if (!closed_) {
                closed_.store(true, std::memory_order_seq_cst);
                for (auto* queue : {&jobs_, &writers_}) {
                    for (auto& job : *queue) waiting.push_back(std::move(job));
                    queue->clear();
                }
                count_waiting();
                for (Slot* s : slots_) signal(*s);
                watch_wake_.notify_all();
            }
        }
        for (auto& job : waiting) job.done(pool_closed());
        // Every connection thread ends after its current job; wait for them (but not for the
        // calling thread, when a job closes its own pool) so no file stays open afterwards.
        std::unique_lock lock(mutex_);
        const bool on_pool_thread = pool_thread_;
        all_stopped_.wait(lock, [&] { return threads_ == (on_pool_thread ? 1u : 0u); });
        keeper_.reset();
    }

  private:
    using Lock = std::unique_lock<SpinningMutex>;
    enum class Kind { Any, Read, Write, SharedWrite };
    enum class Attempt { Done, Moved, Crashed };

    Attempt attempt(Slot& s, const std::function<void(Connection&)>& job) {
        s.conn.begin_attempt();
        bool crashed = false;
        try {
            job(s.conn);
        } catch (...) {
            crashed = true;
        }
        const bool ended_early = s.conn.end_attempt();
        if (crashed) return Attempt::Crashed;
        (ended_early ? reads_moved_ : reads_here_).fetch_add(1, std::memory_order_relaxed);
        return ended_early ? Attempt::Moved : Attempt::Done;
    }

    // Runs the oldest waiting reads with the connection on this thread, at most `helps` of them
    // in all. False when the connection was lost (a read that has to move to its thread takes
    // it with it).
    bool help_waiting_reads(Slot& s, int& helps) {
        for (; helps > 0; --helps) {
            auto next = take_waiting_read(s);
            if (!next) return true;
            const Attempt outcome = attempt(s, next->work);
            if (outcome == Attempt::Done) {
                next->done(std::nullopt);
                continue;
            }
            if (outcome == Attempt::Moved) {
                // On the connection's thread, as every job that cannot finish here.
                Lock lock(mutex_);
                s.job = std::move(next);
                signal(s);
            } else {
                give_back(s, true);
                next->done(worker_crashed());
            }
            return false;
        }
        return true;
    }

    // The oldest waiting job, when it is a read that may have its attempt on a reader's thread
    // (and is older than the oldest writer), taken out of the queue.
    std::optional<Job> take_waiting_read(Slot& s) {
        if (waiting_.load(std::memory_order_relaxed) == 0) return std::nullopt;
        Lock lock(mutex_);
        if (closed_ || !read_first() || expired(s)) return std::nullopt;
        std::optional<Job> job(std::move(jobs_.front()));
        jobs_.pop_front();
        count_waiting();
        return job;
    }

    std::uint64_t open_connections() {
        Lock lock(mutex_);
        return open_;
    }

    static PoolOptions sane(PoolOptions options) {
        options.max_connections =
            std::clamp<std::size_t>(options.max_connections, 1, kMaxConnections);
        if (options.statement_cache == 0) options.statement_cache = 1;
        return options;
    }

    // The caller resumes on its own executor, never on the connection's thread.
    asio::awaitable<std::optional<DbError>> submit_as(std::function<void(Connection&)> job,
                                                      Kind kind) {
        return come_back<std::optional<DbError>>(
            [pool = shared_from_this(), job = std::move(job), kind](auto done) mutable {
                pool->enqueue(std::move(job), std::move(done), kind);
            });
    }

    void enqueue(std::function<void(Connection&)> work,
                 std::function<void(std::optional<DbError>)> done, Kind kind) {
        Lock lock(mutex_);
        if (closed_) {
            lock.unlock();
            done(pool_closed());
            return;
        }
        Job job{std::move(work),
                std::move(done),
                Clock::now() + options_.acquire_timeout,
                next_arrival_++,
                {}};
        if (kind == Kind::Write || kind == Kind::SharedWrite) {
            job.external_mark = locks_.external_clock();
            job.shares_commit = kind == Kind::SharedWrite;
            writers_.push_back(std::move(job));
        } else {
            job.attempt = kind == Kind::Read;
            jobs_.push_back(std::move(job));
        }
        count_waiting();
        hand_out();
        if (watch_sleeping_) {
            watch_sleeping_ = false;
            watch_wake_.notify_one();
        }
        grow(lock);
    }

    // The next job that a free connection may run: the older of the two queue heads, a writer
    // only when it can have the gate. Called with the lock held.
    std::optional<Job> next_job(Slot& s) {
        const bool writer_older = !writers_.empty() && (jobs_.empty() || writers_.front().arrival <
                                                                             jobs_.front().arrival);
        std::deque<Job>* from = nullptr;
        if (writer_older && locks_.try_take(s.conn.wait, writers_.front().external_mark))
            from = &writers_;
        else if (!jobs_.empty())
            from = &jobs_;
        if (!from) return std::nullopt;
        std::optional<Job> job(std::move(from->front()));
        from->pop_front();
        count_waiting();
        return job;
    }

    // Whether the oldest waiting job is a read that may have its attempt on a reader's thread.
    // Called with the lock held.
    bool read_first() const {
        return !jobs_.empty() && jobs_.front().attempt &&
               (writers_.empty() || jobs_.front().arrival < writers_.front().arrival);
    }

    // Kept beside the queues for looks without the lock. Called with the lock held.
    void count_waiting() {
        waiting_.store(jobs_.size() + writers_.size(), std::memory_order_seq_cst);
    }

    bool expired(const Slot& s) const {
        return Clock::now() >= s.conn.opened_at() + options_.max_lifetime;
    }

    // Wakes the slot's thread to look at its job or its end. Called with the lock held.
    static void signal(Slot& s) {
        s.ready.store(true, std::memory_order_release);
        if (s.sleeping) s.wake.notify_one();
    }

    // The idle set: a connection whose bit is set may be claimed by anyone, and whoever
    // clears the bit has it alone until it is made idle again. The lowest bits go first, so
    // that the connections above them stay idle long enough to close.
    Slot* claim_idle() {
        auto idle = idle_.load(std::memory_order_seq_cst);
        while (idle) {
            const std::uint64_t bit = idle & (~idle + 1);
            if (idle_.compare_exchange_weak(idle, idle & ~bit, std::memory_order_seq_cst))
                return slot_at_[std::countr_zero(bit)].load(std::memory_order_relaxed);
        }
        return nullptr;
    }
    void make_idle(Slot& s) {
        s.idle_since.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        idle_.fetch_or(s.bit, std::memory_order_seq_cst);
    }
    // Takes an idle connection out of the set for its own thread; false when someone has
    // claimed it meanwhile.
    bool unclaim(Slot& s) {
        auto idle = idle_.load(std::memory_order_seq_cst);
        while (idle & s.bit) {
            if (idle_.compare_exchange_weak(idle, idle & ~s.bit, std::memory_order_seq_cst))
                return true;
        }
        return false;
    }
    bool is_idle(const Slot& s) const { return idle_.load(std::memory_order_seq_cst) & s.bit; }

    // Gives waiting jobs to idle connections. Called with the lock held.
    void hand_out() {
        while (waiting_.load(std::memory_order_relaxed) > 0) {
            Slot* s = claim_idle();
            if (!s) return;
            if (expired(*s)) {
                s->retire = true;
                signal(*s);
                continue;
            }
            auto job = next_job(*s);
            if (!job) {
                make_idle(*s);
                return;
            }
            s->job = std::move(job);
            signal(*s);
        }
    }

    // An idle connection for an attempt on the caller's thread, or nullptr. Idle connections
    // exist only while no job waits that they could run, so this passes no one.
    Slot* borrow() {
        if (closed_.load(std::memory_order_relaxed)) return nullptr;
        while (Slot* s = claim_idle()) {
            if (!expired(*s)) return s;
            Lock lock(mutex_);
            s->retire = true;
            signal(*s);
        }
        return nullptr;
    }

    // With every connection busy and nothing waiting, one is most likely about to come free:
    // a statement that can run here takes some tens of microseconds. Looking for it a little
    // while costs less than the two thread wake-ups of the way through the queue.
    Slot* borrow_soon() {
        const auto end = Clock::now() + kLookForConnection;
        while (waiting_.load(std::memory_order_relaxed) == 0 && Clock::now() < end) {
            for (int i = 0; i < 32; ++i) __builtin_ia32_pause();
            if (idle_.load(std::memory_order_relaxed) != 0)
                if (Slot* s = borrow()) return s;
        }
        return nullptr;
    }

    void give_back(Slot& s, bool crashed) {
        if (!crashed && !expired(s) && waiting_.load(std::memory_order_seq_cst) == 0 &&
            !closed_.load(std::memory_order_seq_cst)) {
            // Back to the idle set without the lock, unless a job came (or the pool closed)
            // just as it went there: the enqueuer may have looked for idle connections before.
            make_idle(s);
            if (waiting_.load(std::memory_order_seq_cst) == 0 &&
                !closed_.load(std::memory_order_seq_cst))
                return;
            Lock lock(mutex_);
            if (closed_) signal(s);
            hand_out();
            return;
        }
        Lock lock(mutex_);
        if (crashed || closed_ || expired(s)) {
            // A job that throws leaves the connection in an unknown state: close it.
            s.retire = true;
            signal(s);
            return;
        }
        if (auto job = next_job(s)) {
            s.job = std::move(job);
            signal(s);
            return;
        }
        make_idle(s);
    }

    // Opens a connection when more jobs wait than idle or opening connections can take.
    // Called with `lock` held; releases it.
    void grow(Lock& lock) {
        const std::size_t waiting =
            jobs_.size() + (!writers_.empty() && locks_.gate_free() ? 1 : 0);
        const auto idle = static_cast<std::size_t>(std::popcount(idle_.load()));
        if (closed_ || waiting <= idle + opening_ + finishing_ ||
            open_ >= options_.max_connections) {
            lock.unlock();
            return;
        }
        ++open_;
        ++opening_;
        lock.unlock();
        start_thread({});
    }

    std::optional<DbError> start_thread(std::function<void(std::optional<DbError>)> on_open) {
        {
            std::lock_guard lock(mutex_);
            ++threads_;
            if (!watch_started_) {
                watch_started_ = true;
                ++threads_;
                try {
                    std::thread([self = shared_from_this()] { self->watch(); }).detach();
                } catch (const std::system_error&) {
                    --threads_;
                    watch_started_ = false;
                }
            }
        }
        try {
            std::thread([self = shared_from_this(), on_open = std::move(on_open)]() mutable {
                self->connection_main(std::move(on_open));
            }).detach();
            return std::nullopt;
        } catch (const std::system_error& e) {
            auto err = io_error(e.what());
            Lock lock(mutex_);
            --threads_;
            --open_;
            --opening_;
            all_stopped_.notify_all();
            fail_first_waiting(lock, err);
            return err;
        }
    }

    // A connection that could not be opened fails the oldest waiting job with the reason.
    // Called with `lock` held; releases it.
    void fail_first_waiting(Lock& lock, const DbError& err) {
        std::deque<Job>* from = nullptr;
        if (!jobs_.empty()) from = &jobs_;
        if (!writers_.empty() && (!from || writers_.front().arrival < from->front().arrival))
            from = &writers_;
        if (!from) {
            lock.unlock();
            return;
        }
        Job job = std::move(from->front());
        from->pop_front();
        count_waiting();
        lock.unlock();
        job.done(err);
    }

    void connection_main(std::function<void(std::optional<DbError>)> on_open) {
        pool_thread_ = true;
        unsigned index;
        {
            std::lock_guard lock(mutex_);
            // At most kMaxConnections are open, so a place is free.
            index = static_cast<unsigned>(std::countr_one(places_));
            places_ |= std::uint64_t{1} << index;
        }
        Slot slot(options_, locks_, index);
        auto err = slot.conn.open();
        if (on_open) on_open(err);
        Lock lock(mutex_);
        // Counted as opening until now, so that a job queued meanwhile does not open another.
        --opening_;
        if (err) {
            --open_;
            places_ &= ~slot.bit;
            if (on_open)
                lock.unlock();
            else
                fail_first_waiting(lock, *err);
            thread_ended();
            return;
        }
        slots_.push_back(&slot);
        slot_at_[index].store(&slot, std::memory_order_relaxed);
        serve(slot, lock);
        // Out of the idle set by now (nobody can claim it any more).
        slot_at_[index].store(nullptr, std::memory_order_relaxed);
        places_ &= ~slot.bit;
        slots_.erase(std::find(slots_.begin(), slots_.end(), &slot));
        --open_;
        // Jobs that this connection leaves waiting (a writer that its gate release let go
        // among them) go to idle connections or get a replacement.
        hand_out();
        grow(lock);
        slot.conn.close();
        thread_ended();
    }

    void thread_ended() {
        std::lock_guard lock(mutex_);
        --threads_;
        all_stopped_.notify_all();
    }

    // Runs jobs until the connection is to close; returns with `lock` held.
    void serve(Slot& s, Lock& lock) {
        bool fresh = true;
        for (;;) {
            if (!s.job) {
                if (closed_ || s.retire || (!fresh && expired(s))) return;
                s.job = next_job(s);
                if (!s.job && !await_job(s, lock)) return;
            }
            fresh = false;
            Job job = std::move(*s.job);
            s.job.reset();
            s.ready.store(false, std::memory_order_relaxed);
            take_commit_sharers(s, job);
            lock.unlock();
            if (s.together.empty())
                job.crashed = !run_job(s, job);
            else
                run_together(s, job);
            const bool crashed = job.crashed || std::any_of(s.together.begin(), s.together.end(),
                                                            [](const Job& j) { return j.crashed; });
            // Counted as free while the caller is told, so that the caller's next job does
            // not open another connection.
            ++finishing_;
            // The next writer may start while this caller is told.
            if (s.conn.wait.holds_gate) hand_on_gate(s, crashed);
            auto outcome = [](const Job& j) {
                return j.crashed ? std::optional<DbError>(worker_crashed()) : std::nullopt;
            };
            job.done(outcome(job));
            for (Job& j : s.together) j.done(outcome(j));
            s.together.clear();
            lock.lock();
            --finishing_;
            if (crashed) return;
        }
    }

    // False when the job threw.
    static bool run_job(Slot& s, Job& job) {
        try {
            job.work(s.conn);
            return true;
        } catch (...) {
            return false;
        }
    }

    // A writer of one statement that holds the gate takes the writers of that kind queued
    // right behind it, to commit with them. Called with the lock held.
    void take_commit_sharers(Slot& s, const Job& job) {
        if (!job.shares_commit || !s.conn.wait.holds_gate) return;
        while (!writers_.empty() && writers_.front().shares_commit &&
               s.together.size() + 1 < kCommitSharers) {
            s.together.push_back(std::move(writers_.front()));
            writers_.pop_front();
        }
        if (!s.together.empty()) count_waiting();
    }

    // Runs `first` and the writers taken with it in one transaction, so that the commit's
    // flushes, most of a write's time, are paid once for all of them. Each statement keeps the
    // outcome it would have had alone: one that fails changes nothing and the others go on.
    // When the transaction itself is lost (SQLite rolls it back after some failures, or the
    // commit fails), the statements whose work it held run again one by one, each in its own
    // transaction, and what they give then is their outcome. A job that throws is marked
    // crashed with every job not run after it; within the transaction that undoes them all.
    void run_together(Slot& s, Job& first) {
        Connection& c = s.conn;
        const std::size_t n = s.together.size() + 1;
        auto job_at = [&](std::size_t i) -> Job& { return i == 0 ? first : s.together[i - 1]; };
        // Each job's time queued behind another process's lock counts against its busy
        // time-out, as when it runs alone.
        auto carry_of = [&](const Job& j) {
            s.conn.wait.carry = locks_.external_clock() - j.external_mark;
        };
        auto run_at = [&](std::size_t i) {
            carry_of(job_at(i));
            job_at(i).crashed = !run_job(s, job_at(i));
            return !job_at(i).crashed;
        };
        auto crash = [&](std::size_t from, std::size_t to) {
            for (; from < to; ++from) job_at(from).crashed = true;
        };
        std::size_t lost = 0;  // jobs from the first on whose work the transaction lost
        std::size_t next = 0;  // the first job not run yet
        carry_of(first);
        if (c.execute("BEGIN IMMEDIATE")) {
            for (; next < n; ++next) {
                if (!run_at(next)) {
                    rollback_open_transaction(c);
                    crash(0, n);
                    return;
                }
                // Its failure ended the transaction: what ran before it is undone.
                if (sqlite3_get_autocommit(c.handle()) != 0) {
                    lost = next++;
                    break;
                }
            }
            if (next == n && lost == 0 && sqlite3_get_autocommit(c.handle()) == 0) {
                carry_of(first);
                if (c.execute("COMMIT")) {
                    shared_commits_.fetch_add(n, std::memory_order_relaxed);
                    return;
                }
                rollback_open_transaction(c);
                lost = n;
            }
        }
        // Each of these is committed on its own before the next one runs; the one whose
        // failure ended the transaction keeps that failure.
        for (std::size_t i = 0; i < lost; ++i) {
            if (!run_at(i)) {
                crash(i, lost);
                crash(next, n);
                return;
            }
        }
        for (; next < n; ++next) {
            if (!run_at(next)) {
                crash(next, n);
                return;
            }
        }
    }

    void spin_for_job(Slot& s, Lock& lock) {
        // Under load the next job comes within microseconds; looking for it a little while is
        // cheaper than sleeping and being woken for it.
        lock.unlock();
        const auto spin_end = Clock::now() + kSpinBeforeSleep;
        while (!s.ready.load(std::memory_order_acquire) && Clock::now() < spin_end)
            __builtin_ia32_pause();
        lock.lock();
    }
    // Gives the gate back after a job. A waiting writer follows on this connection at once,
    // and readers that had to finish for this writer's commit stay out for it: draining them,
    // a long report among them, costs more than a commit, so a run of writers pays for it
    // once. The run is bounded so that readers get their turn.
    void hand_on_gate(Slot& s, bool crashed) {
        Lock lock(mutex_);
        const bool next =
            !crashed && !closed_ && !writers_.empty() && writers_in_a_row_ < kWritersInARow;
        locks_.release(s.conn.wait, next);
        if (next && locks_.try_take(s.conn.wait, writers_.front().external_mark)) {
            s.job = std::move(writers_.front());
            writers_.pop_front();
            count_waiting();
            ++writers_in_a_row_;
        } else if (!next) {
            // (A connection that waited for the gate on its own thread took it: the run goes
            // on with it.)
            writers_in_a_row_ = 0;
        }
    }

    // Waits in the idle set, or claimed by a reader, until a job is given (true) or the
    // connection is to close.
    bool await_job(Slot& s, Lock& lock) {
        make_idle(s);
        spin_for_job(s, lock);
        for (;;) {
            if (s.job) return true;
            if (s.retire) return false;
            auto until = Clock::now() + options_.idle_timeout;
            if (is_idle(s)) {
                const Clock::time_point since(Clock::duration(s.idle_since.load()));
                until = std::min(since + options_.idle_timeout,
                                 s.conn.opened_at() + options_.max_lifetime);
                if ((closed_ || Clock::now() >= until) && unclaim(s)) return false;
            }
            // Claimed by a reader, the connection comes back with a job, to close, or to the
            // idle set without a wake-up (which would cost every read a system call); its idle
            // time is then looked at when this wait ends.
            s.sleeping = true;
            s.wake.wait_until(lock, until);
            s.sleeping = false;
        }
    }

    // Fails jobs that waited longer than the acquire time-out. Sleeps while nothing waits;
    // while jobs wait it looks at the oldest of each queue (all share one time-out, so the
    // fronts expire first).
    void watch() {
        Lock lock(mutex_);
        while (!closed_) {
            if (jobs_.empty() && writers_.empty()) {
                watch_sleeping_ = true;
                watch_wake_.wait(lock, [&] { return closed_ || !watch_sleeping_; });
                watch_sleeping_ = false;
                continue;
            }
            const auto now = Clock::now();
            std::vector<Job> expired;
            for (auto* queue : {&jobs_, &writers_}) {
                while (!queue->empty() && queue->front().deadline <= now) {
                    expired.push_back(std::move(queue->front()));
                    queue->pop_front();
                }
            }
            if (!expired.empty()) {
                count_waiting();
                lock.unlock();
                for (auto& job : expired) job.done(pool_timed_out());
                lock.lock();
                continue;
            }
            // A copy: the job may leave the queue while this thread waits.
            auto next_deadline = Clock::time_point::max();
            if (!jobs_.empty()) next_deadline = jobs_.front().deadline;
            if (!writers_.empty())
                next_deadline = std::min(next_deadline, writers_.front().deadline);
            watch_wake_.wait_until(lock, next_deadline);
        }
        lock.unlock();
        thread_ended();
    }

    static thread_local bool pool_thread_;

    struct CloseHandle {
        void operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }
    };

    PoolOptions options_;
    LockOrder locks_;
    std::unique_ptr<sqlite3, CloseHandle> keeper_;  // an in-memory database's own handle
    SpinningMutex mutex_;
    std::condition_variable_any watch_wake_;   // the time-out watch waits for jobs
    std::condition_variable_any all_stopped_;  // close() waits for the threads
    std::deque<Job> jobs_;                     // reads and any other jobs
    std::deque<Job> writers_;                  // jobs that wait for the writer gate first
    std::uint64_t next_arrival_ = 0;
    int writers_in_a_row_ = 0;
    std::vector<Slot*> slots_;  // every open connection
    std::uint64_t places_ = 0;  // their places in the idle set
    std::array<std::atomic<Slot*>, kMaxConnections> slot_at_{};
    std::atomic<std::uint64_t> idle_{0};   // connections without a job
    std::atomic<std::size_t> waiting_{0};  // jobs_.size() + writers_.size()
    std::atomic<bool> closed_{false};
    bool watch_started_ = false;
    bool watch_sleeping_ = false;
    std::size_t open_ = 0;                   // opening or open connections
    std::size_t opening_ = 0;                // connections being opened
    std::size_t threads_ = 0;                // connection threads and the watch
    std::atomic<std::size_t> finishing_{0};  // connections handing a result back
    std::atomic<std::uint64_t> reads_here_{0};
    std::atomic<std::uint64_t> reads_moved_{0};
    std::atomic<std::uint64_t> shared_commits_{0};
};

thread_local bool Pool::pool_thread_ = false;

// What callers hold: the pool closes when the last of them lets go, while its threads keep
// the shared state alive until they have ended.
class PoolHandle final : public DbPool {
  public:
    explicit PoolHandle(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
    ~PoolHandle() override { pool_->close(); }

    asio::awaitable<std::optional<DbError>> submit(std::function<void(Connection&)> job) override {
        return pool_->submit(std::move(job));
    }
    asio::awaitable<std::optional<DbError>> submit_write(std::function<void(Connection&)> job,
                                                         Commit commit) override {
        return pool_->submit_write(std::move(job), commit);
    }
    std::optional<DbError> submit_blocking(std::function<void(Connection&)> job) override {
        return pool_->submit_blocking(std::move(job));
    }
    ReadHere try_read_here(const std::function<void(Connection&)>& job) override {
        return pool_->try_read_here(job);
    }
    asio::awaitable<std::optional<DbError>> submit_read(
        std::function<void(Connection&)> job) override {
        return pool_->submit_read(std::move(job));
    }
    PoolStats stats() override { return pool_->stats(); }
    void close() override { pool_->close(); }

  private:
    std::shared_ptr<Pool> pool_;
};
}  // namespace

DbResult<std::shared_ptr<DbPool>> DbPool::open(PoolOptions options) {
    // SQLite's memory statistics take one process-wide mutex on every allocation, which
    // serialises all connections; nothing here reads them. Must precede initialisation.
    static std::once_flag configured;
    std::call_once(configured, [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_initialize();
    });
    auto pool = std::make_shared<Pool>(std::move(options));
    if (auto err = pool->open_first()) {
        pool->close();
        return fail(std::move(*err));
    }
    pool->keep_memory_database();
    return std::shared_ptr<DbPool>(std::make_shared<PoolHandle>(std::move(pool)));
}

void rollback_open_transaction(Connection& c) {
    if (sqlite3_get_autocommit(c.handle()) == 0) (void)c.execute("ROLLBACK");
}

}  // namespace kelmora::db
