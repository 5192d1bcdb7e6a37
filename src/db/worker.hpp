#pragma once
// One SQLite connection of the pool with its prepared statements. Its statements run on the
// connection's own thread, or, for a read that can finish without waiting, in one attempt on
// the thread that asked for it; never on two threads at once.
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/connection.hpp"
#include "db/db_pool.hpp"
#include "db/lock_order.hpp"

struct sqlite3_stmt;

namespace kelmora::db {

class Worker final : public Connection {
  public:
    using Clock = std::chrono::steady_clock;
    Worker(const PoolOptions& options, LockOrder& locks) : options_(options), locks_(locks) {}
    ~Worker() override { close(); }

    DbResult<ResultSet> fetch_set(std::string_view sql, Args args, std::size_t max_rows) override;
    DbResult<std::uint64_t> execute(std::string_view sql, Args args) override;
    sqlite3* handle() override { return db_; }

    static int open_flags(const PoolOptions& options);
    std::optional<DbError> open();
    void close();
    Clock::time_point opened_at() const { return opened_at_; }

    // An attempt on the calling thread: no busy wait and a budget of VM steps. A statement that
    // writes, meets a lock or runs past the budget ends the attempt; the job's results are then
    // void and it must run again on the connection's own thread.
    void begin_attempt();
    // True when the attempt ended early.
    bool end_attempt();

    // Reads that follow each other on the connection's own thread may share one read
    // transaction, which takes the file's lock once for all of them instead of once per
    // statement. Allowed from share_reads() until end_shared_reads(), which ends that
    // transaction; a write, any statement that controls transactions, a writer of ours waiting
    // for the readers, a failure or the run's time bound ends it earlier.
    void share_reads() { sharing_ = can_share_; }
    void end_shared_reads();
    bool shared_read_open() const { return shared_open_; }
    Clock::time_point shared_read_until() const { return shared_until_; }

    WaitState wait;

  private:
    struct Cached {
        std::string sql;
        sqlite3_stmt* stmt;
        bool writes;        // needs the writer gate: changes the database or begins a transaction
        bool atomic;        // writes: runs in a savepoint of its own, undone when it fails
        bool through_view;  // writes to a view: its changes are what the view's triggers change
        bool plain_read;    // only reads, and controls nothing: may run in a shared read
        bool pragma;
        int skip_attempts = 0;  // attempts to leave out after one ran past its step budget
        std::shared_ptr<const std::vector<std::string>> columns;  // read on first use
    };
    class Statement;
    struct StatementKind;
    // The statements around one that writes.
    enum class Control { Savepoint, Release, RollbackTo, Rollback };

    DbResult<Cached*> prepare(std::string_view sql);
    template <class Sink>
    std::optional<DbError> run(Cached& cached, sqlite3_stmt* stmt, Sink& sink);
    DbResult<Cached*> begin_statement(std::string_view sql);
    DbError give_up();
    int control(Control which);
    void undo(bool outermost);
    bool table_lock_passed(sqlite3_stmt* stmt, int rc);
    std::optional<DbError> enter_reader();
    void begin_shared_read();
    std::string journal_mode();
    void trim_cache();
    void end_shared_read();
    DbError failure(int rc);
    DbError last_error() const;
    std::optional<DbError> bind(sqlite3_stmt* stmt, Args args);
    static std::shared_ptr<const std::vector<std::string>> columns_of(Cached& cached);
    static int on_busy(void* self, int count);
    static int on_progress(void* self);
    static int on_authorize(void* self, int action, const char* name, const char* detail,
                            const char* db, const char* inner);

    PoolOptions options_;
    LockOrder& locks_;
    sqlite3* db_ = nullptr;
    std::list<Cached> cache_;
    sqlite3_stmt* control_[4] = {};
    std::unordered_map<std::string_view, std::list<Cached>::iterator> index_;
    Clock::time_point opened_at_{};
    bool attempt_ = false;
    bool attempt_ended_ = false;
    Cached* running_ = nullptr;          // the statement the progress handler counts for
    StatementKind* observed_ = nullptr;  // what the statement being prepared is
    std::uint64_t steps_left_ = 0;
    bool can_share_ = false;  // the file's locks keep a read transaction current (no WAL)
    bool sharing_ = false;    // reads may share a read transaction now
    bool shared_open_ = false;
    Clock::time_point shared_until_{};
    sqlite3_stmt* shared_begin_ = nullptr;
    sqlite3_stmt* shared_commit_ = nullptr;
};

}  // namespace kelmora::db
