#include "db/db_pool.hpp"

#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kelmora::db {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Resets a statement after use so that it holds no lock and no bound text.
struct StatementUse {
    sqlite3_stmt* stmt;
    ~StatementUse() {
        if (stmt) {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
    }
};

// One SQLite connection; its statements run only on the pool thread that opened it.
class Worker final : public Connection {
  public:
    explicit Worker(const PoolOptions& options) : options_(options) {}
    ~Worker() override { close_db(); }

    DbResult<ResultSet> fetch_set(std::string_view sql, Args args,
                                  std::size_t max_rows) override {
        auto cached = prepare(sql);
        if (!cached) return fail(std::move(cached).error());
        if (!*cached) return ResultSet();
        sqlite3_stmt* st = (*cached)->stmt;
        StatementUse use{st};
        if (auto err = bind(st, args)) return fail(std::move(*err));
        // Built in buffers kept by this thread, sized by the last result.
        thread_local std::vector<ResultSet::Cell> cells;
        thread_local std::string bytes;
        cells.clear();
        bytes.clear();
        const int width = sqlite3_column_count(st);
        for (std::size_t n = 0; n < max_rows; ++n) {
            int rc = sqlite3_step(st);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return fail(last_error());
            for (int i = 0; i < width; ++i) {
                ResultSet::Cell& c = cells.emplace_back();
                const int type = sqlite3_column_type(st, i);
                switch (type) {
                    case SQLITE_INTEGER:
                        c.kind = ResultSet::Kind::Integer;
                        c.integer = sqlite3_column_int64(st, i);
                        break;
                    case SQLITE_FLOAT:
                        c.kind = ResultSet::Kind::Real;
                        c.real = sqlite3_column_double(st, i);
                        break;
                    case SQLITE_TEXT:
                    case SQLITE_BLOB: {
                        const bool text = type == SQLITE_TEXT;
                        const void* p = text ? static_cast<const void*>(sqlite3_column_text(st, i))
                                             : sqlite3_column_blob(st, i);
                        const int size = sqlite3_column_bytes(st, i);
                        c.kind = text ? ResultSet::Kind::Text : ResultSet::Kind::Blob;
                        c.offset = bytes.size();
                        c.size = static_cast<std::uint32_t>(size);
                        if (p) bytes.append(static_cast<const char*>(p), size);
                        break;
                    }
                    default:
                        break;
                }
            }
        }
        if (cells.empty()) return ResultSet(columns_of(**cached), {}, {});
        // The buffers go to the caller whole; the next result starts with room for as much.
        std::vector<ResultSet::Cell> out_cells = std::exchange(cells, {});
        std::string out_bytes = std::exchange(bytes, {});
        cells.reserve(out_cells.size());
        bytes.reserve(out_bytes.size());
        return ResultSet(columns_of(**cached), std::move(out_cells), std::move(out_bytes));
    }

    DbResult<std::uint64_t> execute(std::string_view sql, Args args) override {
        auto cached = prepare(sql);
        if (!cached) return fail(std::move(cached).error());
        if (!*cached) return std::uint64_t{0};
        sqlite3_stmt* st = (*cached)->stmt;
        StatementUse use{st};
        if (auto err = bind(st, args)) return fail(std::move(*err));
        // The difference of the running total leaves out counts left over from earlier
        // statements, which sqlite3_changes() reports for statements that change nothing.
        const sqlite3_int64 before = sqlite3_total_changes64(db_);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) return fail(last_error());
        return static_cast<std::uint64_t>(sqlite3_total_changes64(db_) - before);
    }

    sqlite3* handle() override { return db_; }

    std::optional<DbError> open() {
        if (auto err = open_db()) return err;
        opened_at_ = Clock::now();
        return std::nullopt;
    }
    void close() { close_db(); }
    Clock::time_point opened_at() const { return opened_at_; }

  private:
    std::optional<DbError> open_db() {
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
        if (options_.create) flags |= SQLITE_OPEN_CREATE;
        if (options_.uri) flags |= SQLITE_OPEN_URI;
        int rc = sqlite3_open_v2(options_.filename.c_str(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            DbError err = db_ ? last_error() : sqlite_error(rc, sqlite3_errstr(rc));
            close_db();
            return err;
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, static_cast<int>(options_.busy_timeout.count()));
        if (sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
            DbError err = last_error();
            close_db();
            return err;
        }
        return std::nullopt;
    }

    void close_db() {
        for (auto& cached : cache_) sqlite3_finalize(cached.stmt);
        cache_.clear();
        index_.clear();
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    DbError last_error() const {
        return sqlite_error(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
    }

    struct Cached {
        std::string sql;
        sqlite3_stmt* stmt;
        std::shared_ptr<const std::vector<std::string>> columns;  // read on first use
    };

    // A prepared statement from the cache (most recently used first), or nullptr for a text
    // that holds no statement.
    DbResult<Cached*> prepare(std::string_view sql) {
        if (auto it = index_.find(sql); it != index_.end()) {
            cache_.splice(cache_.begin(), cache_, it->second);
            return &*it->second;
        }
        // Preparing may read the schema, and that waits for locks outside any statement, where
        // SQLite goes on counting from the last statement that waited: after a time-out it would
        // not wait at all. Setting the time-out again starts the count afresh.
        sqlite3_busy_timeout(db_, static_cast<int>(options_.busy_timeout.count()));
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) return fail(last_error());
        if (!stmt) return static_cast<Cached*>(nullptr);
        cache_.push_front({std::string(sql), stmt, nullptr});
        index_.emplace(cache_.front().sql, cache_.begin());
        while (cache_.size() > options_.statement_cache) {
            index_.erase(cache_.back().sql);
            sqlite3_finalize(cache_.back().stmt);
            cache_.pop_back();
        }
        return &cache_.front();
    }

    // The statement's column names, shared by every result it gives; read again when the
    // statement no longer matches them (SQLite prepares it anew after a schema change).
    static std::shared_ptr<const std::vector<std::string>> columns_of(Cached& cached) {
        const int n = sqlite3_column_count(cached.stmt);
        bool same = cached.columns && cached.columns->size() == static_cast<std::size_t>(n);
        for (int i = 0; same && i < n; ++i) {
            const char* name = sqlite3_column_name(cached.stmt, i);
            same = (*cached.columns)[i] == (name ? name : "");
        }
        if (!same) {
            auto names = std::make_shared<std::vector<std::string>>();
            names->reserve(n);
            for (int i = 0; i < n; ++i) {
                const char* name = sqlite3_column_name(cached.stmt, i);
                names->emplace_back(name ? name : "");
            }
            cached.columns = std::move(names);
        }
        return cached.columns;
    }

    std::optional<DbError> bind(sqlite3_stmt* stmt, Args args) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const int index = static_cast<int>(i + 1);
            int rc;
            if (const auto* text = std::get_if<std::string_view>(&args[i])) {
                // A null data pointer would bind NULL; an empty text stays an empty text.
                rc = sqlite3_bind_text(stmt, index, text->data() ? text->data() : "",
                                       static_cast<int>(text->size()), SQLITE_TRANSIENT);
            } else {
                rc = sqlite3_bind_int64(stmt, index, std::get<std::int64_t>(args[i]));
            }
            if (rc != SQLITE_OK) return last_error();
        }
        return std::nullopt;
    }

    PoolOptions options_;
    sqlite3* db_ = nullptr;
    std::list<Cached> cache_;
    std::unordered_map<std::string_view, std::list<Cached>::iterator> index_;
    Clock::time_point opened_at_{};
};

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
};

// The connections share one queue of jobs in arrival order. Each connection has its own
// thread, which takes the next job as soon as it has finished the last one; a connection is
// therefore busy only while a job runs on it. Connections are opened while jobs wait and
// fewer than the maximum are open, and close after their idle time or at the end of their
// lifetime (a new connection always runs at least one job).
// How long a connection with nothing to do looks for the next job before it sleeps.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);

class Pool final : public DbPool, public std::enable_shared_from_this<Pool> {
  public:
    explicit Pool(PoolOptions options) : options_(std::move(options)) {
        if (options_.max_connections == 0) options_.max_connections = 1;
        if (options_.statement_cache == 0) options_.statement_cache = 1;
    }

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

    // Not a coroutine itself: g++ 12 destroys some temporaries of a co_await expression twice,
    // which would release the pool reference held by the initiation one time too many.
    asio::awaitable<std::optional<DbError>> submit(std::function<void(Connection&)> job) override {
        return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<DbError>)>(
            SubmitInit{shared_from_this()}, asio::use_awaitable, std::move(job));
    }

    std::optional<DbError> submit_blocking(std::function<void(Connection&)> job) override {
        auto done = std::make_shared<std::promise<std::optional<DbError>>>();
        auto result = done->get_future();
        enqueue(std::move(job), [done](std::optional<DbError> e) { done->set_value(std::move(e)); });
        return result.get();
    }

    void close() override {
        std::deque<Job> waiting;
        {
            std::unique_lock lock(mutex_);
            if (!closed_) {
                closed_ = true;
                waiting.swap(queue_);
                queued_.store(0, std::memory_order_relaxed);
                work_ready_.notify_all();
                watch_wake_.notify_all();
            }
        }
        for (auto& job : waiting) job.done(pool_closed());
        // Every connection thread ends after its current job; wait for them (but not for the
        // calling thread, when a job closes its own pool) so no file stays open afterwards.
        std::unique_lock lock(mutex_);
        const bool on_pool_thread = pool_thread_;
        all_stopped_.wait(lock, [&] { return threads_ == (on_pool_thread ? 1u : 0u); });
    }

  private:
    struct SubmitInit {
        std::shared_ptr<Pool> pool;

        template <class Handler>
        void operator()(Handler handler, std::function<void(Connection&)> job) const {
            auto executor = asio::get_associated_executor(handler);
            using Work =
                decltype(asio::prefer(executor, asio::execution::outstanding_work.tracked));
            using Target =
                decltype(asio::prefer(executor, asio::execution::outstanding_work.untracked));
            // The caller's executor counts as busy until the handler has run there. Only the
            // posted function holds that work; what stays behind on the pool's threads is
            // untracked, so none of it touches the caller's context once it may be gone.
            struct State {
                Handler handler;
                Work work;
            };
            auto state = std::make_shared<State>(
                State{std::move(handler),
                      asio::prefer(executor, asio::execution::outstanding_work.tracked)});
            Target target = asio::prefer(executor, asio::execution::outstanding_work.untracked);
            pool->enqueue(std::move(job), [state, target](std::optional<DbError> e) mutable {
                // Resume the caller on its own executor, never on the connection's thread.
                asio::post(target, [state = std::move(state), e = std::move(e)]() mutable {
                    auto work = std::move(state->work);
                    std::move(state->handler)(std::move(e));
                });
            });
        }
    };

    void enqueue(std::function<void(Connection&)> work,
                 std::function<void(std::optional<DbError>)> done) {
        std::unique_lock lock(mutex_);
        if (closed_) {
            lock.unlock();
            done(pool_closed());
            return;
        }
        queue_.push_back(Job{std::move(work), std::move(done),
                             Clock::now() + options_.acquire_timeout});
        queued_.store(queue_.size(), std::memory_order_relaxed);
        if (idle_ > 0) work_ready_.notify_one();
        if (watch_sleeping_) {
            watch_sleeping_ = false;
            watch_wake_.notify_one();
        }
        grow(lock);
    }

    // Opens a connection when more jobs wait than idle or opening connections can take.
    // Called with `lock` held; releases it.
    void grow(std::unique_lock<SpinningMutex>& lock) {
        if (closed_ || queue_.size() <= idle_ + opening_ + finishing_ ||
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
            std::unique_lock lock(mutex_);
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
    void fail_first_waiting(std::unique_lock<SpinningMutex>& lock, const DbError& err) {
        if (queue_.empty()) {
            lock.unlock();
            return;
        }
        Job job = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_relaxed);
        lock.unlock();
        job.done(err);
    }

    void connection_main(std::function<void(std::optional<DbError>)> on_open) {
        pool_thread_ = true;
        Worker conn(options_);
        auto err = conn.open();
        if (on_open) on_open(err);
        std::unique_lock lock(mutex_);
        // Counted as opening until now, so that a job queued meanwhile does not open another.
        --opening_;
        if (err) {
            --open_;
            if (on_open)
                lock.unlock();
            else
                fail_first_waiting(lock, *err);
            thread_ended();
            return;
        }
        serve(conn, lock);
        --open_;
        // Jobs that this connection leaves waiting get a replacement.
        grow(lock);
        conn.close();
        thread_ended();
    }

    void thread_ended() {
        std::lock_guard lock(mutex_);
        --threads_;
        all_stopped_.notify_all();
    }

    // Runs jobs until the connection closes; returns with `lock` held.
    void serve(Worker& conn, std::unique_lock<SpinningMutex>& lock) {
        bool fresh = true;
        for (;;) {
            const auto end_of_life = conn.opened_at() + options_.max_lifetime;
            if (!fresh && Clock::now() >= end_of_life) return;
            if (queue_.empty() && !closed_) {
                ++idle_;
                // Under load the next job comes within microseconds; looking for it a little
                // while is cheaper than sleeping and being woken for it.
                lock.unlock();
                const auto spin_end = Clock::now() + kSpinBeforeSleep;
                while (queued_.load(std::memory_order_relaxed) == 0 && Clock::now() < spin_end)
                    __builtin_ia32_pause();
                lock.lock();
                const auto until = std::min(Clock::now() + options_.idle_timeout, end_of_life);
                bool got = work_ready_.wait_until(lock, until,
                                                  [&] { return closed_ || !queue_.empty(); });
                --idle_;
                // Out of idle time or of lifetime; a fresh connection still takes the job
                // that it was opened for.
                if (!got && !(fresh && !queue_.empty())) return;
            }
            if (closed_) return;
            if (queue_.empty()) continue;
            fresh = false;
            Job job = std::move(queue_.front());
            queue_.pop_front();
            queued_.store(queue_.size(), std::memory_order_relaxed);
            lock.unlock();
            bool crashed = false;
            try {
                job.work(conn);
            } catch (...) {
                crashed = true;
            }
            // Counted as free while the caller is told, so that the caller's next job does
            // not open another connection.
            ++finishing_;
            job.done(crashed ? std::optional<DbError>(worker_crashed()) : std::nullopt);
            lock.lock();
            --finishing_;
            // A job that throws leaves the connection in an unknown state: close it.
            if (crashed) return;
        }
    }

    // Fails jobs that waited longer than the acquire time-out. Sleeps while nothing waits;
    // while jobs wait it looks at the oldest (all share one time-out, so the front expires
    // first).
    void watch() {
        std::unique_lock lock(mutex_);
        while (!closed_) {
            if (queue_.empty()) {
                watch_sleeping_ = true;
                watch_wake_.wait(lock, [&] { return closed_ || !watch_sleeping_; });
                watch_sleeping_ = false;
                continue;
            }
            const auto now = Clock::now();
            std::vector<Job> expired;
            while (!queue_.empty() && queue_.front().deadline <= now) {
                expired.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            if (!expired.empty()) {
                queued_.store(queue_.size(), std::memory_order_relaxed);
                lock.unlock();
                for (auto& job : expired) job.done(pool_timed_out());
                lock.lock();
                continue;
            }
            // A copy: the job may leave the queue while this thread waits.
            const auto next_deadline = queue_.front().deadline;
            watch_wake_.wait_until(lock, next_deadline);
        }
        lock.unlock();
        thread_ended();
    }

    static thread_local bool pool_thread_;

    PoolOptions options_;
    SpinningMutex mutex_;
    std::condition_variable_any work_ready_;   // connections wait for jobs
    std::condition_variable_any watch_wake_;   // the time-out watch waits for jobs
    std::condition_variable_any all_stopped_;  // close() waits for the threads
    std::deque<Job> queue_;
    bool closed_ = false;
    bool watch_started_ = false;
    bool watch_sleeping_ = false;
    std::size_t open_ = 0;     // opening or open connections
    std::size_t opening_ = 0;  // connections being opened
    std::size_t idle_ = 0;     // open connections looking or waiting for a job
    std::size_t threads_ = 0;  // connection threads and the watch
    std::atomic<std::size_t> finishing_{0};  // connections handing a result back
    std::atomic<std::size_t> queued_{0};     // queue_.size(), for looking without the lock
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
    std::optional<DbError> submit_blocking(std::function<void(Connection&)> job) override {
        return pool_->submit_blocking(std::move(job));
    }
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
    return std::shared_ptr<DbPool>(std::make_shared<PoolHandle>(std::move(pool)));
}

void rollback_open_transaction(Connection& c) {
    if (sqlite3_get_autocommit(c.handle()) == 0) (void)c.execute("ROLLBACK");
}

}  // namespace kelmora::db
