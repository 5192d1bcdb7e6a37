#include "db/worker.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace kelmora::db {
namespace {

// VM steps between two looks at an attempt's budget.
constexpr int kProgressPeriod = 1000;
// A statement that ran past the budget once (a large report) is likely to again: the next
// attempts of it go to the connection's thread at once, save every so often one that looks
// whether it has become cheap (its arguments may ask for less).
constexpr int kAttemptsLeftOut = 15;
// How long reads may share one read transaction: another process's writer waits for it to end.
constexpr auto kSharedReadFor = std::chrono::milliseconds(1);

constexpr const char* kControlSql[] = {
    "SAVEPOINT kelmora_statement",
    "RELEASE kelmora_statement",
    "ROLLBACK TO kelmora_statement",
    "ROLLBACK",
};

}  // namespace

// What a statement is, as SQLite's authorizer sees it while the statement is prepared: comments
// or anything else before its first word do not matter.
struct Worker::StatementKind {
    bool asked = false;     // SQLite asked for any authority at all (VACUUM asks for none)
    bool controls = false;  // transaction control, PRAGMA, ATTACH or DETACH
    bool pragma = false;
    bool begins = false;    // BEGIN, or a SAVEPOINT that may begin a transaction
    bool has_target = false;
    std::string target_db, target;  // what an INSERT, UPDATE or DELETE itself writes to

    void observe(int action, const char* name, const char* db, const char* inner) {
        asked = true;
        switch (action) {
            case SQLITE_TRANSACTION:
            case SQLITE_SAVEPOINT:
                controls = true;
                if (name && std::string_view(name) == "BEGIN") begins = true;
                break;
            case SQLITE_PRAGMA:
                pragma = true;
                controls = true;
                break;
            case SQLITE_ATTACH:
            case SQLITE_DETACH:
                controls = true;
                break;
            case SQLITE_INSERT:
            case SQLITE_UPDATE:
            case SQLITE_DELETE:
                // The statement's own target is asked for first, with no trigger around it;
                // what its triggers write comes later.
                if (!inner && !has_target && name) {
                    has_target = true;
                    target = name;
                    target_db = db ? db : "main";
                }
                break;
            default:
                break;
        }
    }
};

// A statement in use. Afterwards it is reset, so that it holds no lock and no bound text, and
// the connection leaves the running readers.
class Worker::Statement {
  public:
    explicit Statement(Worker& w) : w_(w) {}
    ~Statement() {
        w_.running_ = nullptr;
        if (stmt) {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
        // A shared read transaction keeps the connection among the readers until it ends.
        if (!w_.shared_open_) w_.locks_.leave_read(w_.wait);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* stmt = nullptr;

  private:
    Worker& w_;
};

// Steps the statement to its end, giving each row to `sink` until it wants no more (a write
// runs to its end all the same). A statement that writes runs inside a savepoint of its own,
// so that a failure undoes all it did: with the conflict resolution FAIL (a trigger's
// RAISE(FAIL) among them) SQLite keeps the rows a statement wrote before it failed. Outside a
// transaction the savepoint is the statement's own transaction; `sink.finished()` is called
// before it ends.
template <class Sink>
std::optional<DbError> Worker::run(Cached& cached, sqlite3_stmt* st, Sink& sink) {
    const bool atomic = cached.atomic;
    const bool outermost = sqlite3_get_autocommit(db_) != 0;
    if (atomic)
        if (int rc = control(Control::Savepoint); rc != SQLITE_OK) return failure(rc);
    int rc;
    for (;;) {
        bool wanted = true;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (wanted) wanted = sink.row(st);
            if (!wanted && !atomic) {
                rc = SQLITE_DONE;
                break;
            }
        }
        if (rc == SQLITE_DONE || !table_lock_passed(st, rc)) break;
        // The statement starts again from its first row.
        if (atomic && (rc = control(Control::RollbackTo)) != SQLITE_OK) break;
        sink.restart();
    }
    if (rc != SQLITE_DONE) {
        DbError err = failure(rc);
        sqlite3_reset(st);
        if (atomic) undo(outermost);
        return err;
    }
    sink.finished();
    if (atomic && (rc = control(Control::Release)) != SQLITE_OK) {
        // The statement's own transaction could not commit (a lock held past the busy
        // time-out, a full disk): nothing of it stays.
        DbError err = failure(rc);
        undo(outermost);
        return err;
    }
    return std::nullopt;
}

DbResult<ResultSet> Worker::fetch_set(std::string_view sql, Args args, std::size_t max_rows) {
    Statement use(*this);
    auto cached = begin_statement(sql);
    if (!cached) return fail(std::move(cached).error());
    if (!*cached) return ResultSet();
    sqlite3_stmt* st = use.stmt = (*cached)->stmt;
    if (auto err = bind(st, args)) return fail(std::move(*err));
    ResultSet::Blocks blocks = ResultSet::take_blocks();
    struct Copy {
        std::vector<ResultSet::Cell>& cells;
        std::string& bytes;
        std::size_t rows = 0, max_rows;
        int width;
        bool row(sqlite3_stmt* st) {
            if (rows == max_rows) return false;
            ++rows;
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
            return rows < max_rows;
        }
        void restart() {
            rows = 0;
            cells.clear();
            bytes.clear();
        }
        void finished() {}
    } copy{blocks.cells, blocks.bytes, 0, max_rows, sqlite3_column_count(st)};
    if (auto err = run(**cached, st, copy)) {
        ResultSet::give_back(std::move(blocks));
        return fail(std::move(*err));
    }
    return ResultSet(columns_of(**cached), std::move(blocks));
}

DbResult<std::uint64_t> Worker::execute(std::string_view sql, Args args) {
    Statement use(*this);
    auto cached = begin_statement(sql);
    if (!cached) return fail(std::move(cached).error());
    if (!*cached) return std::uint64_t{0};
    sqlite3_stmt* st = use.stmt = (*cached)->stmt;
    if (auto err = bind(st, args)) return fail(std::move(*err));
    // The statement's own rows: sqlite3_changes64() leaves out what triggers and foreign-key
    // actions wrote, but keeps the count of an earlier statement when this one is no INSERT,
    // UPDATE or DELETE; such a statement changes no row at all, which the running total shows.
    // A write to a view changes only what the view's triggers change, which the running total
    // counts too.
    struct Count {
        sqlite3* db;
        bool through_view;
        sqlite3_int64 before;
        std::uint64_t changed = 0;
        bool row(sqlite3_stmt*) { return true; }
        void restart() {}
        void finished() {
            const sqlite3_int64 total = sqlite3_total_changes64(db) - before;
            changed = static_cast<std::uint64_t>(total == 0     ? 0
                                                 : through_view ? total
                                                                : sqlite3_changes64(db));
        }
    } count{db_, (*cached)->through_view, sqlite3_total_changes64(db_)};
    if (auto err = run(**cached, st, count)) return fail(std::move(*err));
    return count.changed;
}

// Runs one of the statements around a write (prepared with the first write).
int Worker::control(Control which) {
    sqlite3_stmt* stmt = control_[static_cast<int>(which)];
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Undoes what a failed statement did inside its savepoint, unless SQLite has ended the whole
// transaction already.
void Worker::undo(bool outermost) {
    if (sqlite3_get_autocommit(db_) != 0) return;
    if (outermost) {
        control(Control::Rollback);
    } else if (control(Control::RollbackTo) == SQLITE_OK) {
        control(Control::Release);
    }
}

// A statement that met a table lock of another connection of the same shared cache (which
// SQLite answers at once, without the busy handler) waits for it as for a lock on the file;
// true when it is to run again. An attempt never waits: it gives up instead.
bool Worker::table_lock_passed(sqlite3_stmt* stmt, int rc) {
    if (rc != SQLITE_LOCKED_SHAREDCACHE || attempt_) return false;
    if (stmt) sqlite3_reset(stmt);
    return locks_.on_table_lock(wait);
}

// Every statement starts here: as a reader, counted so that our writer can wait for it, or
// (when it writes) as the pool's one writer.
DbResult<Worker::Cached*> Worker::begin_statement(std::string_view sql) {
    running_ = nullptr;
    if (attempt_ended_) return fail(give_up());
    // A shared read transaction ends for our writer that waits for the readers, at its time
    // bound, and after a failure (which may have ended it already or left this connection out
    // of the readers).
    if (shared_open_ && (!wait.counted || locks_.draining() || Clock::now() >= shared_until_ ||
                         sqlite3_get_autocommit(db_) != 0))
        end_shared_read();
    wait.waited = std::exchange(wait.carry, {});
    wait.sleeps = 0;
    wait.gate_seen = locks_.releases();
    if (!wait.holds_gate && !shared_open_)
        if (auto err = enter_reader()) return fail(std::move(*err));
    auto cached = prepare(sql);
    if (!cached || !*cached) return cached;
    Cached& statement = **cached;
    if (statement.pragma) can_share_ = false;  // it may have changed the journal mode
    if (shared_open_ && !statement.plain_read) {
        end_shared_read();
        if (!wait.holds_gate)
            if (auto err = enter_reader()) return fail(std::move(*err));
    }
    if (shared_open_) locks_.note_shared_read();
    if (attempt_ && statement.skip_attempts > 0) {
        --statement.skip_attempts;
        return fail(give_up());
    }
    running_ = &statement;
    if (!statement.writes || wait.holds_gate) {
        if (sharing_ && can_share_ && !shared_open_ && statement.plain_read && !wait.holds_gate &&
            sqlite3_get_autocommit(db_) != 0)
            begin_shared_read();
        return cached;
    }
    locks_.leave_read(wait);
    if (attempt_) return fail(give_up());
    locks_.take(wait);
    return cached;
}

// Counts the statement among the readers, waiting while our writer keeps them out; an attempt
// gives up instead.
std::optional<DbError> Worker::enter_reader() {
    if (attempt_) {
        // In a shared cache a statement of ours that waits inside SQLite holds the cache's
        // mutex: this thread would wait for it.
        if (wait.shared_cache && locks_.cache_may_be_held()) return give_up();
        if (!locks_.enter_read(wait)) return give_up();
    } else {
        while (!locks_.enter_read(wait)) locks_.wait_for_writer(wait);
    }
    return std::nullopt;
}

// Opens the read transaction that the reads to come share; the connection stays counted among
// the readers until it ends. Without it each read takes and gives back the file's lock itself.
void Worker::begin_shared_read() {
    if (!shared_begin_) {
        if (sqlite3_prepare_v3(db_, "BEGIN", -1, SQLITE_PREPARE_PERSISTENT, &shared_begin_,
                               nullptr) != SQLITE_OK ||
            sqlite3_prepare_v3(db_, "COMMIT", -1, SQLITE_PREPARE_PERSISTENT, &shared_commit_,
                               nullptr) != SQLITE_OK) {
            sqlite3_finalize(shared_begin_);
            shared_begin_ = nullptr;
            can_share_ = false;
            return;
        }
        trim_cache();
    }
    const int rc = sqlite3_step(shared_begin_);
    sqlite3_reset(shared_begin_);
    if (rc != SQLITE_DONE) return;
    shared_open_ = true;
    shared_until_ = Clock::now() + kSharedReadFor;
}

void Worker::end_shared_read() {
    if (!shared_open_) return;
    shared_open_ = false;
    if (sqlite3_get_autocommit(db_) == 0) {
        const int rc = sqlite3_step(shared_commit_);
        sqlite3_reset(shared_commit_);
        if (rc != SQLITE_DONE) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    locks_.leave_read(wait);
}

void Worker::end_shared_reads() {
    end_shared_read();
    sharing_ = false;
}

void Worker::begin_attempt() {
    attempt_ = true;
    attempt_ended_ = false;
    steps_left_ = options_.attempt_steps;
}

bool Worker::end_attempt() {
    attempt_ = false;
    return std::exchange(attempt_ended_, false);
}

// Never answered: the job runs again on the connection's thread.
DbError Worker::give_up() {
    attempt_ended_ = true;
    return sqlite_error(SQLITE_BUSY, "attempt ended");
}

DbError Worker::failure(int rc) {
    const int primary = rc & 0xff;
    if (attempt_ && (attempt_ended_ || primary == SQLITE_BUSY || primary == SQLITE_LOCKED ||
                     primary == SQLITE_INTERRUPT))
        return give_up();
    return last_error();
}

int Worker::on_busy(void* self, int) {
    auto& w = *static_cast<Worker*>(self);
    if (w.attempt_) {
        w.attempt_ended_ = true;
        return 0;
    }
    return w.locks_.on_busy(w.wait, w.db_) ? 1 : 0;
}

int Worker::on_authorize(void* self, int action, const char* name, const char*, const char* db,
                         const char* inner) {
    auto& w = *static_cast<Worker*>(self);
    if (w.observed_) w.observed_->observe(action, name, db, inner);
    return SQLITE_OK;
}

int Worker::on_progress(void* self) {
    auto& w = *static_cast<Worker*>(self);
    if (!w.attempt_) return 0;
    if (w.steps_left_ <= static_cast<std::uint64_t>(kProgressPeriod)) {
        w.attempt_ended_ = true;
        if (w.running_) w.running_->skip_attempts = kAttemptsLeftOut;
        return 1;
    }
    w.steps_left_ -= kProgressPeriod;
    return 0;
}

int Worker::open_flags(const PoolOptions& options) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (options.create) flags |= SQLITE_OPEN_CREATE;
    if (options.uri) flags |= SQLITE_OPEN_URI;
    return flags;
}

std::optional<DbError> Worker::open() {
    int rc = sqlite3_open_v2(options_.filename.c_str(), &db_, open_flags(options_), nullptr);
    if (rc != SQLITE_OK) {
        DbError err = db_ ? last_error() : sqlite_error(rc, sqlite3_errstr(rc));
        close();
        return err;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_handler(db_, &Worker::on_busy, this);
    sqlite3_progress_handler(db_, kProgressPeriod, &Worker::on_progress, this);
    // Installed for good before any statement exists (installing one expires every prepared
    // statement); it looks only while this connection prepares a statement of its own.
    sqlite3_set_authorizer(db_, &Worker::on_authorize, this);
    if (sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
        DbError err = last_error();
        close();
        return err;
    }
    // The file of the main database, with the URI's query keys (none for one in memory).
    const char* file = sqlite3_db_filename(db_, "main");
    const char* cache = file && *file ? sqlite3_uri_parameter(file, "cache") : nullptr;
    wait.shared_cache = cache && std::string_view(cache) == "shared";
    // Reads may share a read transaction only where it holds the file's lock, so that no
    // write can commit while it lasts: not in a shared cache (table locks) nor in WAL mode,
    // where it would read an old snapshot.
    can_share_ = !wait.shared_cache && journal_mode() != "wal";
    opened_at_ = Clock::now();
    return std::nullopt;
}

// The journal mode, in lower case; empty when it cannot be read now. Reading it takes the
// file's read lock, so it counts as a reader like any statement.
std::string Worker::journal_mode() {
    std::string mode;
    (void)enter_reader();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(stmt, 0);
        if (text) mode = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(stmt);
    locks_.leave_read(wait);
    for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return mode;
}

void Worker::close() {
    end_shared_reads();
    sqlite3_finalize(shared_begin_);
    sqlite3_finalize(shared_commit_);
    shared_begin_ = shared_commit_ = nullptr;
    for (auto*& stmt : control_) {
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
    for (auto& cached : cache_) sqlite3_finalize(cached.stmt);
    cache_.clear();
    index_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

DbError Worker::last_error() const {
    return sqlite_error(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

// A prepared statement from the cache (most recently used first), or nullptr for a text that
// holds no statement.
DbResult<Worker::Cached*> Worker::prepare(std::string_view sql) {
    if (auto it = index_.find(sql); it != index_.end()) {
        cache_.splice(cache_.begin(), cache_, it->second);
        return &*it->second;
    }
    // Preparing may read the schema, and that waits for locks outside any statement, where
    // SQLite goes on counting from the last statement that waited: after a time-out it would
    // not call the busy handler at all. Installing the handler again starts the count afresh.
    sqlite3_busy_handler(db_, &Worker::on_busy, this);
    sqlite3_stmt* stmt = nullptr;
    StatementKind kind;
    int rc;
    do {
        kind = {};
        observed_ = &kind;
        rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        observed_ = nullptr;
    } while (rc != SQLITE_OK && table_lock_passed(nullptr, rc));
    if (rc != SQLITE_OK) return fail(failure(rc));
    if (!stmt) return static_cast<Cached*>(nullptr);
    const bool read_only = sqlite3_stmt_readonly(stmt) != 0;
    // A transaction, even one that only reads so far, holds its locks across statements: it
    // takes the writer gate.
    const bool writes = !read_only || kind.begins;
    // Statements that control transactions, and those that may not run inside one (VACUUM,
    // for which SQLite asks no authority), stand alone.
    const bool atomic = !read_only && kind.asked && !kind.controls;
    // A view has no table: sqlite3_table_column_metadata() does not find it.
    const bool through_view =
        kind.has_target &&
        sqlite3_table_column_metadata(db_, kind.target_db.c_str(), kind.target.c_str(), nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr) != SQLITE_OK;
    // The statements around writes are prepared with the first of them and count against the
    // bound.
    if (atomic && !control_[0]) {
        for (std::size_t i = 0; i < std::size(control_); ++i) {
            rc = sqlite3_prepare_v3(db_, kControlSql[i], -1, SQLITE_PREPARE_PERSISTENT,
                                    &control_[i], nullptr);
            if (rc != SQLITE_OK) {
                DbError err = failure(rc);
                sqlite3_finalize(stmt);
                for (auto*& c : control_) {
                    sqlite3_finalize(c);
                    c = nullptr;
                }
                return fail(std::move(err));
            }
        }
    }
    const bool plain_read = read_only && !kind.controls;
    cache_.push_front(
        {std::string(sql), stmt, writes, atomic, through_view, plain_read, kind.pragma, 0, nullptr});
    index_.emplace(cache_.front().sql, cache_.begin());
    trim_cache();
    return &cache_.front();
}

// Keeps the prepared statements within the bound, the statements around writes and those of a
// shared read counted; the most recently used one stays.
void Worker::trim_cache() {
    const std::size_t controls =
        (control_[0] ? std::size(control_) : 0) + (shared_begin_ ? 2 : 0);
    while (cache_.size() > 1 && cache_.size() + controls > options_.statement_cache) {
        index_.erase(cache_.back().sql);
        sqlite3_finalize(cache_.back().stmt);
        cache_.pop_back();
    }
}

// The statement's column names, shared by every result it gives; read again when the
// statement no longer matches them (SQLite prepares it anew after a schema change).
std::shared_ptr<const std::vector<std::string>> Worker::columns_of(Cached& cached) {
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

std::optional<DbError> Worker::bind(sqlite3_stmt* stmt, Args args) {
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

}  // namespace kelmora::db
