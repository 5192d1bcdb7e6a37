#include "db/db_pool.hpp"

#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/come_back.hpp"
#include "db/idle_set.hpp"
#include "db/job_queues.hpp"
#include "db/lock_order.hpp"
#include "db/pool_job.hpp"
#include "db/read_queue.hpp"
#include "db/shared_commit.hpp"
#include "db/spinning_mutex.hpp"
#include "db/watchdog.hpp"
#include "db/worker.hpp"

namespace kelmora::db {
namespace {

namespace asio = boost::asio;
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

// How long a connection with nothing to do looks for the next job before it sleeps.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);
// Writers that may follow each other while readers wait.
constexpr int kWritersInARow = 8;
// Writers of one statement each that commit together at most.
constexpr std::size_t kCommitSharers = 64;
// How long a read looks for a connection that is about to come free before it queues.
constexpr auto kLookForConnection = std::chrono::microseconds(100);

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
    explicit Pool(PoolOptions options)
        : options_(sane(std::move(options))),
          locks_(options_.busy_timeout),
          watchdog_([this](Clock::time_point now) { return expire(now); }) {
        // Our writer that waits for the readers needs the idle connections' read
        // transactions ended.
        locks_.on_drain([this] { cool_idle(Clock::time_point::max()); });
    }

    // Opens the first connection on its thread and waits for the outcome.
    std::optional<DbError> open_first() {
        auto opened = std::make_shared<std::promise<std::optional<DbError>>>();
        auto result = opened->get_future();
        {
            Lock lock(mutex_);
            open_.fetch_add(1, std::memory_order_relaxed);
            ++opening_;
        }
        if (auto err = start_thread([opened](std::optional<DbError> e) { opened->set_value(e); }))
            return err;
        return result.get();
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
        s->conn.share_reads();
        const Attempt outcome = attempt(*s, job);
        give_back(*s, outcome);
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
                counts.shared_reads,
                shared_commits_.load(std::memory_order_relaxed),
                queued_.size() + reads_.size(),
                open_.load(std::memory_order_relaxed)};
    }

    void close() override {
        std::vector<Job> waiting;
        {
            Lock lock(mutex_);
            if (!closed_) {
                closed_.store(true, std::memory_order_seq_cst);
                queued_.take_all(waiting);
                for (Slot* s : slots_) signal(*s);
                watchdog_.stop();
            }
        }
        // Reads queued before the pool was marked closed; later ones see the mark themselves.
        for (auto& job : reads_.take_all()) waiting.push_back(std::move(job));
        for (auto& job : waiting) job.done(pool_closed());
        // Every connection thread ends after its current job; wait for them (but not for the
        // calling thread, when a job closes its own pool) so no file stays open afterwards.
        Lock lock(mutex_);
        const bool on_pool_thread = pool_thread_;
        all_stopped_.wait(lock, [&] { return threads_ == (on_pool_thread ? 1u : 0u); });
        keeper_.reset();
    }

  private:
    using Lock = std::unique_lock<SpinningMutex>;
    enum class Kind { Any, Read, Write, SharedWrite };
    enum class Attempt { Done, Moved, Crashed };

    static PoolOptions sane(PoolOptions options) {
        options.max_connections =
            std::clamp<std::size_t>(options.max_connections, 1, IdleSet<Slot>::kPlaces);
        if (options.statement_cache == 0) options.statement_cache = 1;
        return options;
    }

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

    // ---- queueing ----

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
        Job job{std::move(work), std::move(done), Clock::now() + options_.acquire_timeout, 0, {}};
        if (kind == Kind::Read) return queue_read(std::move(job));
        Lock lock(mutex_);
        if (closed_) {
            lock.unlock();
            job.done(pool_closed());
            return;
        }
        job.arrival = next_arrival_.fetch_add(1, std::memory_order_relaxed);
        const bool writer = kind == Kind::Write || kind == Kind::SharedWrite;
        if (writer) {
            job.external_mark = locks_.external_clock();
            job.shares_commit = kind == Kind::SharedWrite;
        }
        const auto deadline = job.deadline;
        queued_.push(std::move(job), writer);
        hand_out();
        watchdog_.wake_by(deadline);
        grow(lock);
    }

    // A read waits in the read queue, outside the pool's lock.
    void queue_read(Job job) {
        if (closed_.load(std::memory_order_seq_cst)) return job.done(pool_closed());
        const auto deadline = job.deadline;
        reads_.push(std::move(job), next_arrival_);
        if (closed_.load(std::memory_order_seq_cst)) {
            for (auto& j : reads_.take_all()) j.done(pool_closed());
            return;
        }
        // A connection may have gone idle after its last look at the queue: it looks again.
        if (idle_.any())
            if (Slot* s = idle_.claim()) send_to_look(*s);
        if (open_.load(std::memory_order_relaxed) < options_.max_connections) {
            Lock lock(mutex_);
            grow(lock);
        }
        watchdog_.wake_by(deadline);
    }

    // The next job that a free connection may run: the one that came first of the queues'
    // heads, a writer only when it can have the gate. Called with the lock held.
    std::optional<Job> next_job(Slot& s) {
        const std::uint64_t first_read = reads_.head();
        const Job* writer = queued_.first_writer();
        const Job* other = queued_.first_other();
        if (writer && writer->arrival < first_read &&
            (!other || writer->arrival < other->arrival) &&
            locks_.try_take(s.conn.wait, writer->external_mark))
            return queued_.take_writer();
        if (other && other->arrival < first_read) return queued_.take_other();
        return reads_.pop_before(ReadQueue::kNone);
    }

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
    // A connection claimed from the idle set goes to its own thread, which takes the next job,
    // or closes it (`retire`, or the pool closed).
    void send_to_look(Slot& s, bool retire = false) {
        Lock lock(mutex_);
        if (retire || closed_) s.retire = true;
        s.look = true;
        signal(s);
    }

    // ---- the idle set ----

    void make_idle(Slot& s) {
        s.idle_since.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        idle_.put(s.bit);
    }

    // Gives waiting jobs to idle connections. Called with the lock held.
    void hand_out() {
        while (!nothing_waiting()) {
            Slot* s = idle_.claim();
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
        while (Slot* s = idle_.claim()) {
            if (!expired(*s)) return s;
            Lock lock(mutex_);
            s->retire = true;
            signal(*s);
        }
        return nullptr;
    }

    // With every connection busy and nothing waiting, one is most likely about to come free:
    // a statement that can run here takes some tens of microseconds. Looking for it a little
    // while costs less than the thread wake-ups of the way through the queue.
    Slot* borrow_soon() {
        const auto end = Clock::now() + kLookForConnection;
        while (nothing_waiting() && Clock::now() < end) {
            for (int i = 0; i < 32; ++i) __builtin_ia32_pause();
            if (idle_.any())
                if (Slot* s = borrow()) return s;
        }
        return nullptr;
    }

    // After an attempt on the caller's thread: back to the idle set when nothing waits,
    // otherwise to the connection's own thread, which takes what waits. A read transaction
    // that the attempt's reads shared stays open for the next read on an I/O thread, unless
    // the attempt did not run to its end or our writer waits for the readers.
    void give_back(Slot& s, Attempt outcome) {
        const bool crashed = outcome == Attempt::Crashed;
        if (outcome != Attempt::Done || locks_.draining()) s.conn.end_shared_reads();
        if (!crashed && !expired(s) && nothing_waiting() &&
            !closed_.load(std::memory_order_seq_cst)) {
            const bool warm = s.conn.shared_read_open();
            s.warm_until.store(warm ? s.conn.shared_read_until().time_since_epoch().count() : 0);
            make_idle(s);
            if (warm) {
                watchdog_.wake_by(s.conn.shared_read_until());
                // Our writer may have begun to wait for the readers as it went idle, and
                // looked at the idle set before.
                if (locks_.draining()) cool(s);
            }
            settle_idle(s);
            return;
        }
        s.conn.end_shared_reads();
        // A job that throws leaves the connection in an unknown state: close it.
        send_to_look(s, crashed || expired(s));
    }

    // A connection just put back in the idle set: a job may have come (or the pool closed) just
    // as it went there, after the queuer looked for idle connections; then its own thread
    // takes it, unless someone claimed it meanwhile (its claimer goes on).
    void settle_idle(Slot& s) {
        if (nothing_waiting() && !closed_.load(std::memory_order_seq_cst)) return;
        if (!idle_.take_back(s.bit)) return;
        s.conn.end_shared_reads();
        send_to_look(s);
    }

    // Ends the read transaction of an idle connection, unless someone else has it now.
    void cool(Slot& s) {
        if (!idle_.take_back(s.bit)) return;
        s.warm_until.store(0, std::memory_order_relaxed);
        s.conn.end_shared_reads();
        // Back without a new idle time.
        idle_.put(s.bit);
        settle_idle(s);
    }

    // Ends the read transactions of idle connections: those past `now` (every one, for
    // Clock::time_point::max()); gives the earliest time bound of those left.
    Clock::time_point cool_idle(Clock::time_point now) {
        Clock::time_point next = Clock::time_point::max();
        idle_.for_each([&](Slot& s) {
            const Clock::rep until = s.warm_until.load(std::memory_order_relaxed);
            if (until == 0) return;
            const Clock::time_point bound{Clock::duration(until)};
            if (bound <= now)
                cool(s);
            else
                next = std::min(next, bound);
        });
        return next;
    }

    // ---- connections ----

    // Opens a connection when more jobs wait than idle or opening connections can take.
    // Called with `lock` held; releases it.
    void grow(Lock& lock) {
        const std::size_t waiting = queued_.others() + reads_.size() +
                                    (queued_.writers_wait() && locks_.gate_free() ? 1 : 0);
        if (closed_ || waiting <= idle_.count() + opening_ + finishing_ ||
            open_.load(std::memory_order_relaxed) >= options_.max_connections) {
            lock.unlock();
            return;
        }
        open_.fetch_add(1, std::memory_order_relaxed);
        ++opening_;
        lock.unlock();
        start_thread({});
    }

    std::optional<DbError> start_thread(std::function<void(std::optional<DbError>)> on_open) {
        {
            Lock lock(mutex_);
            ++threads_;
            if (!watch_started_) start_watchdog();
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
            open_.fetch_sub(1, std::memory_order_relaxed);
            --opening_;
            all_stopped_.notify_all();
            fail_first_waiting(lock, err);
            return err;
        }
    }

    // The watchdog's thread, with the first connection's; tried again with the next one when
    // it cannot be started. Called with the lock held.
    void start_watchdog() {
        watch_started_ = true;
        ++threads_;
        try {
            std::thread([self = shared_from_this()] {
                pthread_setname_np(pthread_self(), "db-watchdog");
                self->watchdog_.run();
                self->thread_ended();
            }).detach();
        } catch (const std::system_error&) {
            --threads_;
            watch_started_ = false;
        }
    }

    // A connection that could not be opened fails the oldest waiting job with the reason.
    // Called with `lock` held; releases it.
    void fail_first_waiting(Lock& lock, const DbError& err) {
        std::optional<Job> job;
        if (queued_.size() != 0 && queued_.oldest_arrival() < reads_.head())
            job.emplace(queued_.take_oldest());
        else
            job = reads_.pop_before(ReadQueue::kNone);
        lock.unlock();
        if (job) job->done(err);
    }

    void connection_main(std::function<void(std::optional<DbError>)> on_open) {
        pool_thread_ = true;
        pthread_setname_np(pthread_self(), "db-connection");
        unsigned place;
        {
            Lock lock(mutex_);
            // At most IdleSet::kPlaces are open, so a place is free.
            place = static_cast<unsigned>(std::countr_one(places_));
            places_ |= std::uint64_t{1} << place;
        }
        Slot slot(options_, locks_, place);
        auto err = slot.conn.open();
        if (on_open) on_open(err);
        Lock lock(mutex_);
        // Counted as opening until now, so that a job queued meanwhile does not open another.
        --opening_;
        if (err) {
            open_.fetch_sub(1, std::memory_order_relaxed);
            places_ &= ~slot.bit;
            if (on_open)
                lock.unlock();
            else
                fail_first_waiting(lock, *err);
            thread_ended();
            return;
        }
        slots_.push_back(&slot);
        idle_.open_place(place, &slot);
        // Threads that are awake anyway take its results to their callers; it carries those
        // left before it waits or ends.
        leave_results_to_awake_threads();
        serve(slot, lock);
        // Out of the idle set by now (nobody can claim it any more).
        idle_.close_place(place);
        places_ &= ~slot.bit;
        slots_.erase(std::find(slots_.begin(), slots_.end(), &slot));
        open_.fetch_sub(1, std::memory_order_relaxed);
        // Jobs that this connection leaves waiting (a writer that its gate release let go
        // among them) go to idle connections or get a replacement.
        hand_out();
        grow(lock);
        carry_left_results();
        slot.conn.close();
        thread_ended();
    }

    void thread_ended() {
        Lock lock(mutex_);
        --threads_;
        all_stopped_.notify_all();
    }

    // Runs jobs until the connection is to close; returns with `lock` held. While reads wait
    // that came before every other job, it takes them one after the other without the lock,
    // and they share one read transaction for as long as no writer of ours waits for them.
    void serve(Slot& s, Lock& lock) {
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
    bool run_and_tell(Slot& s, Job& job) {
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
    void take_commit_sharers(Slot& s, const Job& job) {
        if (!job.shares_commit || !s.conn.wait.holds_gate) return;
        queued_.take_sharers(s.together, kCommitSharers - 1);
    }

    // Gives the gate back after a job. A waiting writer follows on this connection at once,
    // and readers that had to finish for this writer's commit stay out for it: draining them,
    // a long report among them, costs more than a commit, so a run of writers pays for it
    // once. The run is bounded so that readers get their turn.
    void hand_on_gate(Slot& s, bool crashed) {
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
    bool await_job(Slot& s, Lock& lock) {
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
                until = std::min(since + options_.idle_timeout,
                                 s.conn.opened_at() + options_.max_lifetime);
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
    void spin_for_job(Slot& s, Lock& lock) {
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

    // ---- the watchdog ----

    // Fails the jobs that waited longer than the acquire time-out and ends the read
    // transactions that idle connections kept past their bound; gives the next deadline.
    Clock::time_point expire(Clock::time_point now) {
        std::vector<Job> expired = reads_.expire(now);
        Clock::time_point next = cool_idle(now);
        {
            Lock lock(mutex_);
            next = std::min(next, queued_.expire(now, expired));
        }
        if (auto read = reads_.next_deadline()) next = std::min(next, *read);
        for (auto& job : expired) job.done(pool_timed_out());
        return next;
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
