#include "db/db_pool.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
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

constexpr std::size_t kCommandQueueCapacity = 50;

class Worker;
using WorkerPtr = std::shared_ptr<Worker>;
// Runs on the worker's thread with the worker, or with nullptr when the worker stopped before
// it got to the command; every command is called exactly once either way (or refused at push).
using Command = std::function<void(Worker*)>;
using OpenCallback = std::function<void(DbResult<WorkerPtr>)>;

class CommandQueue {
  public:
    explicit CommandQueue(std::size_t capacity) : capacity_(capacity) {}

    bool push(Command c) {
        std::unique_lock lock(mutex_);
        not_full_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
        if (closed_) return false;
        queue_.push_back(std::move(c));
        not_empty_.notify_one();
        return true;
    }

    // Empty once the queue is closed, even with commands left (see take_rest).
    std::optional<Command> pop() {
        std::unique_lock lock(mutex_);
        not_empty_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (closed_) return std::nullopt;
        Command c = std::move(queue_.front());
        queue_.pop_front();
        not_full_.notify_one();
        return c;
    }

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        not_empty_.notify_all();
        not_full_.notify_all();
    }

    std::deque<Command> take_rest() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        not_full_.notify_all();
        return std::exchange(queue_, {});
    }

  private:
    std::mutex mutex_;
    std::condition_variable not_empty_, not_full_;
    std::deque<Command> queue_;
    std::size_t capacity_;
    bool closed_ = false;
};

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

// One SQLite connection and the thread that runs all of its statements.
class Worker final : public Connection {
  public:
    explicit Worker(const PoolOptions& options) : options_(options) {}
    ~Worker() override { close_db(); }

    static void start(const PoolOptions& options, OpenCallback on_open) {
        auto worker = std::make_shared<Worker>(options);
        std::thread thread([worker, on_open = std::move(on_open)]() mutable {
            worker->main(worker, std::move(on_open));
        });
        thread.detach();  // the thread owns the worker; wait_stopped() joins it logically
    }

    bool post(Command c) { return queue_.push(std::move(c)); }
    void stop() { queue_.close(); }
    bool alive() const { return alive_; }
    void wait_stopped() {
        if (thread_id_.load() != std::this_thread::get_id()) stopped_.wait();
    }
    Clock::time_point opened_at() const { return opened_at_; }
    Clock::time_point idle_since;  // guarded by the pool's mutex

    DbResult<Rows> fetch_all(std::string_view sql, Args args) override {
        auto st = prepare(sql);
        if (!st) return fail(std::move(st).error());
        Rows rows;
        if (!*st) return rows;
        StatementUse use{*st};
        if (auto err = bind(*st, args)) return fail(std::move(*err));
        std::shared_ptr<const std::vector<std::string>> columns;
        for (;;) {
            int rc = sqlite3_step(*st);
            if (rc == SQLITE_DONE) return rows;
            if (rc != SQLITE_ROW) return fail(last_error());
            if (!columns) columns = column_names(*st);
            rows.push_back(read_row(*st, columns));
        }
    }

    DbResult<std::optional<Row>> fetch_optional(std::string_view sql, Args args) override {
        auto st = prepare(sql);
        if (!st) return fail(std::move(st).error());
        if (!*st) return std::optional<Row>();
        StatementUse use{*st};
        if (auto err = bind(*st, args)) return fail(std::move(*err));
        int rc = sqlite3_step(*st);
        if (rc == SQLITE_DONE) return std::optional<Row>();
        if (rc != SQLITE_ROW) return fail(last_error());
        return std::optional<Row>(read_row(*st, column_names(*st)));
    }

    DbResult<std::uint64_t> execute(std::string_view sql, Args args) override {
        auto st = prepare(sql);
        if (!st) return fail(std::move(st).error());
        if (!*st) return std::uint64_t{0};
        StatementUse use{*st};
        if (auto err = bind(*st, args)) return fail(std::move(*err));
        // The difference of the running total leaves out counts left over from earlier
        // statements, which sqlite3_changes() reports for statements that change nothing.
        const sqlite3_int64 before = sqlite3_total_changes64(db_);
        int rc;
        while ((rc = sqlite3_step(*st)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) return fail(last_error());
        return static_cast<std::uint64_t>(sqlite3_total_changes64(db_) - before);
    }

    sqlite3* handle() override { return db_; }

  private:
    void main(WorkerPtr self, OpenCallback on_open) {
        thread_id_ = std::this_thread::get_id();
        if (auto err = open_db()) {
            alive_ = false;
            queue_.close();
            stopped_promise_.set_value();
            on_open(fail(std::move(*err)));
            return;
        }
        opened_at_ = Clock::now();
        on_open(self);
        while (auto command = queue_.pop()) {
            try {
                (*command)(this);
            } catch (...) {
                break;  // a command that throws leaves the connection in an unknown state
            }
        }
        alive_ = false;
        auto rest = queue_.take_rest();
        close_db();
        stopped_promise_.set_value();
        for (auto& command : rest) {
            try {
                command(nullptr);
            } catch (...) {
            }
        }
    }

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

    // A prepared statement from the cache (most recently used first), or nullptr for a text
    // that holds no statement.
    DbResult<sqlite3_stmt*> prepare(std::string_view sql) {
        if (auto it = index_.find(sql); it != index_.end()) {
            cache_.splice(cache_.begin(), cache_, it->second);
            return it->second->stmt;
        }
        // Preparing may read the schema, and that waits for locks outside any statement, where
        // SQLite goes on counting from the last statement that waited: after a time-out it would
        // not wait at all. Setting the time-out again starts the count afresh.
        sqlite3_busy_timeout(db_, static_cast<int>(options_.busy_timeout.count()));
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) return fail(last_error());
        if (!stmt) return stmt;
        if (options_.statement_cache == 0) {
            // Without a cache the statement still has to be freed; keep one slot.
            options_.statement_cache = 1;
        }
        cache_.push_front({std::string(sql), stmt});
        index_.emplace(cache_.front().sql, cache_.begin());
        while (cache_.size() > options_.statement_cache) {
            index_.erase(cache_.back().sql);
            sqlite3_finalize(cache_.back().stmt);
            cache_.pop_back();
        }
        return stmt;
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

    static std::shared_ptr<const std::vector<std::string>> column_names(sqlite3_stmt* stmt) {
        auto names = std::make_shared<std::vector<std::string>>();
        const int n = sqlite3_column_count(stmt);
        names->reserve(n);
        for (int i = 0; i < n; ++i) {
            const char* name = sqlite3_column_name(stmt, i);
            names->emplace_back(name ? name : "");
        }
        return names;
    }

    static Row read_row(sqlite3_stmt* stmt,
                        const std::shared_ptr<const std::vector<std::string>>& columns) {
        const int n = sqlite3_column_count(stmt);
        std::vector<Value> values;
        values.reserve(n);
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(stmt, i)) {
                case SQLITE_INTEGER:
                    values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
                    break;
                case SQLITE_FLOAT:
                    values.emplace_back(Real{sqlite3_column_double(stmt, i)});
                    break;
                case SQLITE_TEXT: {
                    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                    values.emplace_back(std::string(p ? p : "", sqlite3_column_bytes(stmt, i)));
                    break;
                }
                case SQLITE_BLOB: {
                    auto p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
                    values.emplace_back(
                        Blob{std::string(p ? p : "", sqlite3_column_bytes(stmt, i))});
                    break;
                }
                default:
                    values.emplace_back(Null{});
            }
        }
        return Row(columns, std::move(values));
    }

    struct Cached {
        std::string sql;
        sqlite3_stmt* stmt;
    };

    PoolOptions options_;
    sqlite3* db_ = nullptr;
    std::list<Cached> cache_;
    std::unordered_map<std::string_view, std::list<Cached>::iterator> index_;
    CommandQueue queue_{kCommandQueueCapacity};
    std::atomic<bool> alive_{true};
    std::atomic<std::thread::id> thread_id_{};
    Clock::time_point opened_at_{};
    std::promise<void> stopped_promise_;
    std::shared_future<void> stopped_ = stopped_promise_.get_future().share();
};

// The pool's own timer thread: acquire time-outs and the periodic idle check. It is stopped
// when the pool closes and never keeps the process alive.
struct TimerHost {
    asio::io_context ctx{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{ctx.get_executor()};
    std::thread thread;

    static std::shared_ptr<TimerHost> start() {
        auto host = std::make_shared<TimerHost>();
        host->thread = std::thread([host] { host->ctx.run(); });
        return host;
    }

    void shutdown() {
        guard.reset();
        ctx.stop();
        if (!thread.joinable()) return;
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
};

// One caller's wait for a connection.
struct AcquireOp {
    AcquireOp(std::shared_ptr<TimerHost> h, OpenCallback c)
        : host(std::move(h)), timer(host->ctx), callback(std::move(c)) {}
    std::shared_ptr<TimerHost> host;  // outlives the timer
    asio::steady_timer timer;
    OpenCallback callback;
    std::atomic<bool> finished{false};
};
using OpPtr = std::shared_ptr<AcquireOp>;

class Pool final : public DbPool, public std::enable_shared_from_this<Pool> {
  public:
    explicit Pool(PoolOptions options)
        : options_(std::move(options)), host_(TimerHost::start()), reaper_(host_->ctx) {
        if (options_.max_connections == 0) options_.max_connections = 1;
    }
    ~Pool() override { close(); }

    std::optional<DbError> open_first() {
        auto done = std::make_shared<std::promise<DbResult<WorkerPtr>>>();
        auto result = done->get_future();
        {
            std::lock_guard lock(mutex_);
            ++open_;
        }
        start_worker([done](DbResult<WorkerPtr> r) { done->set_value(std::move(r)); });
        auto first = result.get();
        if (!first) {
            std::lock_guard lock(mutex_);
            --open_;
            return std::move(first).error();
        }
        {
            std::lock_guard lock(mutex_);
            first.value()->idle_since = Clock::now();
            idle_.push_back(first.value());
        }
        schedule_reaper();
        return std::nullopt;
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
        run_job(std::move(job),
                [done](std::optional<DbError> e) { done->set_value(std::move(e)); });
        return result.get();
    }

    void close() override {
        std::deque<OpPtr> waiters;
        std::deque<WorkerPtr> idle;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            waiters.swap(waiters_);
            idle.swap(idle_);
            open_ -= idle.size();
        }
        for (auto& w : idle) w->stop();
        for (auto& op : waiters) deliver(op, fail(pool_closed()));
        for (auto& w : idle) w->wait_stopped();
        host_->shutdown();
    }

  private:
    struct SubmitInit {
        std::shared_ptr<Pool> pool;

        template <class Handler>
        void operator()(Handler handler, std::function<void(Connection&)> job) const {
            auto executor = asio::get_associated_executor(handler);
            using Work =
                decltype(asio::prefer(executor, asio::execution::outstanding_work.tracked));
            // The caller's executor counts as busy until the handler has run there. Only the
            // posted function holds that work; the copies kept on the pool's threads are
            // untracked, so none of them touches the caller's context once it may be gone.
            struct Completion {
                std::mutex mutex;
                std::optional<Handler> handler;
                std::optional<Work> work;
            };
            auto completion = std::make_shared<Completion>();
            completion->handler.emplace(std::move(handler));
            completion->work.emplace(
                asio::prefer(executor, asio::execution::outstanding_work.tracked));
            auto target = asio::prefer(executor, asio::execution::outstanding_work.untracked);
            pool->run_job(std::move(job), [completion, target](std::optional<DbError> e) {
                std::optional<Handler> h;
                std::optional<Work> work;
                {
                    std::lock_guard lock(completion->mutex);
                    if (completion->handler) h.emplace(std::move(*completion->handler));
                    if (completion->work) work.emplace(std::move(*completion->work));
                    completion->handler.reset();
                    completion->work.reset();
                }
                if (!h || !work) return;
                // Resume the caller on its own executor, never on the connection's thread.
                asio::post(target, [h = std::move(*h), work = std::move(*work),
                                    e = std::move(e)]() mutable { std::move(h)(std::move(e)); });
            });
        }
    };

    void start_worker(OpenCallback on_open) {
        try {
            Worker::start(options_, std::move(on_open));
        } catch (const std::system_error& e) {
            on_open(fail(io_error(e.what())));
        }
    }

    // Runs `job` on a connection. The hand-over to the connection's thread is also its test:
    // a connection whose thread no longer answers is closed and the job goes to another one,
    // so a dead connection never fails a caller.
    void run_job(std::function<void(Connection&)> job,
                 std::function<void(std::optional<DbError>)> done) {
        auto shared_job = std::make_shared<std::function<void(Connection&)>>(std::move(job));
        if (WorkerPtr w = take_idle_now()) {
            post_job(std::move(w), std::move(shared_job), std::move(done), 0);
            return;
        }
        acquire_for_job(std::move(shared_job), std::move(done), 0);
    }

    static constexpr int kMaxHandOverAttempts = 3;

    void acquire_for_job(std::shared_ptr<std::function<void(Connection&)>> job,
                         std::function<void(std::optional<DbError>)> done, int attempt) {
        auto self = shared_from_this();
        acquire([self, job = std::move(job), done = std::move(done),
                 attempt](DbResult<WorkerPtr> got) mutable {
            if (!got) {
                done(std::move(got).error());
                return;
            }
            self->post_job(std::move(got).value(), std::move(job), std::move(done), attempt);
        });
    }

    // An idle connection at once, when nobody waits before this caller and one is in its
    // lifetime; the common case under load needs no timer then.
    WorkerPtr take_idle_now() {
        WorkerPtr w;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || !waiters_.empty() || idle_.empty()) return nullptr;
            w = std::move(idle_.back());
            idle_.pop_back();
        }
        if (w->alive() && Clock::now() - w->opened_at() < options_.max_lifetime) return w;
        retire(w);
        return nullptr;
    }

    void post_job(WorkerPtr w, std::shared_ptr<std::function<void(Connection&)>> job,
                  std::function<void(std::optional<DbError>)> done, int attempt) {
        auto self = shared_from_this();
        auto retry = [self, job, done, attempt](const WorkerPtr& dead) {
            self->retire(dead);
            if (attempt + 1 >= kMaxHandOverAttempts)
                done(worker_crashed());
            else
                self->acquire_for_job(job, done, attempt + 1);
        };
        bool posted = w->post([self, w, job, done, retry](Worker* c) mutable {
            if (!c) {
                retry(w);
                return;
            }
            bool crashed = false;
            try {
                (*job)(*c);
            } catch (...) {
                crashed = true;
            }
            if (crashed) {
                // The job's exception stops this connection's thread.
                c->stop();
                self->retire(w);
                done(worker_crashed());
            } else {
                self->release(w);
                done(std::nullopt);
            }
        });
        if (!posted) retry(w);
    }

    void acquire(OpenCallback callback) {
        auto op = std::make_shared<AcquireOp>(host_, std::move(callback));
        op->timer.expires_after(options_.acquire_timeout);
        op->timer.async_wait([weak_pool = weak_from_this(), weak_op = std::weak_ptr<AcquireOp>(op)](
                                 boost::system::error_code ec) {
            if (ec) return;
            auto op = weak_op.lock();
            if (!op) return;
            if (auto pool = weak_pool.lock()) {
                std::lock_guard lock(pool->mutex_);
                auto& q = pool->waiters_;
                q.erase(std::remove(q.begin(), q.end(), op), q.end());
            }
            if (!op->finished.exchange(true)) op->callback(fail(pool_timed_out()));
        });
        {
            std::lock_guard lock(mutex_);
            if (!closed_) {
                waiters_.push_back(op);
                op.reset();
            }
        }
        if (op) deliver(op, fail(pool_closed()));
        dispatch();
    }

    // Hands idle connections, or free places for new ones, to the waiters in arrival order.
    void dispatch() {
        std::vector<std::pair<OpPtr, WorkerPtr>> handed;
        std::vector<OpPtr> to_open;
        {
            std::lock_guard lock(mutex_);
            while (!waiters_.empty() && !closed_) {
                if (!idle_.empty()) {
                    handed.emplace_back(std::move(waiters_.front()), std::move(idle_.back()));
                    idle_.pop_back();
                } else if (open_ < options_.max_connections) {
                    ++open_;
                    to_open.push_back(std::move(waiters_.front()));
                } else {
                    break;
                }
                waiters_.pop_front();
            }
        }
        for (auto& [op, w] : handed) check_out(op, w);
        for (auto& op : to_open) open_for(op);
    }

    // Hands an idle connection out, or replaces it when it has lived too long or its thread
    // has stopped; the hand-over of the job itself tests that the thread still answers.
    void check_out(const OpPtr& op, const WorkerPtr& w) {
        if (!w->alive() || Clock::now() - w->opened_at() >= options_.max_lifetime) {
            replace(op, w);
            return;
        }
        deliver(op, w);
    }

    // Closes `w` and opens a new connection for `op` in its place.
    void replace(const OpPtr& op, const WorkerPtr& w) {
        w->stop();
        open_for(op);
    }

    // Opens a connection for `op`; its place in the count is already taken.
    void open_for(const OpPtr& op) {
        if (op->finished) {
            slot_freed();
            return;
        }
        auto self = shared_from_this();
        start_worker([self, op](DbResult<WorkerPtr> r) {
            if (!r) {
                self->slot_freed();
                self->deliver(op, fail(std::move(r).error()));
                return;
            }
            self->deliver(op, std::move(r));
        });
    }

    void deliver(const OpPtr& op, DbResult<WorkerPtr> r) {
        bool closed;
        {
            std::lock_guard lock(mutex_);
            closed = closed_;
        }
        if (r && closed) {
            retire(r.value());
            r = fail(pool_closed());
        }
        if (op->finished.exchange(true)) {
            if (r) release(r.value());  // the caller gave up meanwhile
            return;
        }
        op->callback(std::move(r));
    }

    void release(const WorkerPtr& w) {
        if (w->alive() && Clock::now() - w->opened_at() < options_.max_lifetime) {
            std::unique_lock lock(mutex_);
            if (!closed_) {
                w->idle_since = Clock::now();
                idle_.push_back(w);
                lock.unlock();
                dispatch();
                return;
            }
        }
        retire(w);
    }

    void retire(const WorkerPtr& w) {
        w->stop();
        slot_freed();
    }

    void slot_freed() {
        {
            std::lock_guard lock(mutex_);
            --open_;
        }
        dispatch();
    }

    void schedule_reaper() {
        if (options_.idle_timeout <= std::chrono::milliseconds::zero()) return;
        asio::post(host_->ctx, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->arm_reaper();
        });
    }

    void arm_reaper() {
        reaper_.expires_after(options_.idle_timeout);
        reaper_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
            if (ec) return;
            if (auto self = weak.lock()) {
                self->reap();
                self->arm_reaper();
            }
        });
    }

    void reap() {
        std::vector<WorkerPtr> expired;
        const auto now = Clock::now();
        {
            std::lock_guard lock(mutex_);
            auto keep = std::stable_partition(idle_.begin(), idle_.end(), [&](const WorkerPtr& w) {
                return now - w->idle_since < options_.idle_timeout &&
                       now - w->opened_at() < options_.max_lifetime;
            });
            expired.assign(keep, idle_.end());
            idle_.erase(keep, idle_.end());
            open_ -= expired.size();
        }
        for (auto& w : expired) w->stop();
        if (!expired.empty()) dispatch();
    }

    PoolOptions options_;
    std::shared_ptr<TimerHost> host_;
    asio::steady_timer reaper_;

    std::mutex mutex_;
    bool closed_ = false;
    std::size_t open_ = 0;  // opening, in use or idle
    std::deque<WorkerPtr> idle_;
    std::deque<OpPtr> waiters_;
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
    return std::shared_ptr<DbPool>(std::move(pool));
}

}  // namespace kelmora::db
