// The pool's front: opening it, submitting jobs, its counters and closing; and the handle that
// callers hold.
#include "db/db_pool.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <vector>

#include "db/pool.hpp"

namespace kelmora::db {

namespace asio = boost::asio;

namespace pool_impl {

thread_local bool Pool::pool_thread_ = false;

Pool::Pool(PoolOptions options)
    : options_(sane(std::move(options))),
      locks_(options_.busy_timeout),
      watchdog_([this](Clock::time_point now) { return expire(now); }) {
    // Our writer that waits for the readers needs the idle connections' read
    // transactions ended.
    locks_.on_drain([this] { cool_idle(Clock::time_point::max()); });
}

std::optional<DbError> Pool::open_first() {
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

void Pool::keep_memory_database() {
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

asio::awaitable<std::optional<DbError>> Pool::submit(std::function<void(Connection&)> job) {
    return submit_as(std::move(job), Kind::Any);
}

asio::awaitable<std::optional<DbError>> Pool::submit_write(std::function<void(Connection&)> job,
                                                           Commit commit) {
    return submit_as(std::move(job), commit == Commit::Shared ? Kind::SharedWrite : Kind::Write);
}

asio::awaitable<std::optional<DbError>> Pool::submit_read(std::function<void(Connection&)> job) {
    return submit_as(std::move(job), Kind::Read);
}

std::optional<DbError> Pool::submit_blocking(std::function<void(Connection&)> job) {
    auto done = std::make_shared<std::promise<std::optional<DbError>>>();
    auto result = done->get_future();
    enqueue(
        std::move(job), [done](std::optional<DbError> e) { done->set_value(std::move(e)); },
        Kind::Any);
    return result.get();
}

PoolStats Pool::stats() {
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

void Pool::close() {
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

PoolOptions Pool::sane(PoolOptions options) {
    options.max_connections =
        std::clamp<std::size_t>(options.max_connections, 1, IdleSet<Slot>::kPlaces);
    if (options.statement_cache == 0) options.statement_cache = 1;
    return options;
}

}  // namespace pool_impl

namespace {

using pool_impl::Pool;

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
