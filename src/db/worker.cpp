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
// The room a thread keeps for its next result: a list of a hundred short records.
constexpr std::size_t kKeptCells = 1024;
constexpr std::size_t kKeptBytes = 16 * 1024;

// BEGIN counts as read-only for SQLite, but what follows holds the connection's locks across
// statements: a transaction always takes the writer gate.
bool begins_transaction(std::string_view sql) {
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    constexpr std::string_view kBegin = "BEGIN";
    if (sql.size() - i < kBegin.size()) return false;
    for (std::size_t k = 0; k < kBegin.size(); ++k)
        if (std::toupper(static_cast<unsigned char>(sql[i + k])) != kBegin[k]) return false;
    const std::size_t after = i + kBegin.size();
    return after == sql.size() ||
           !(std::isalnum(static_cast<unsigned char>(sql[after])) || sql[after] == '_');
}

}  // namespace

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
        w_.locks_.leave_read(w_.wait);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* stmt = nullptr;

  private:
    Worker& w_;
};

DbResult<ResultSet> Worker::fetch_set(std::string_view sql, Args args, std::size_t max_rows) {
    Statement use(*this);
    auto cached = begin_statement(sql);
    if (!cached) return fail(std::move(cached).error());
    if (!*cached) return ResultSet();
    sqlite3_stmt* st = use.stmt = (*cached)->stmt;
    if (auto err = bind(st, args)) return fail(std::move(*err));
    // Built in buffers kept by this thread, sized by the last result; what an attempt that
    // ends early leaves in them is dropped by the next use.
    thread_local std::vector<ResultSet::Cell> cells;
    thread_local std::string bytes;
    cells.clear();
    bytes.clear();
    const int width = sqlite3_column_count(st);
    for (std::size_t n = 0; n < max_rows; ++n) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return fail(failure(rc));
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
    // The buffers go to the caller whole; the next result starts with room for as much, up to
    // a bound: every thread that reads keeps its buffers, and a large report grows its own.
    std::vector<ResultSet::Cell> out_cells = std::exchange(cells, {});
    std::string out_bytes = std::exchange(bytes, {});
    cells.reserve(std::min(out_cells.size(), kKeptCells));
    bytes.reserve(std::min(out_bytes.size(), kKeptBytes));
    return ResultSet(columns_of(**cached), std::move(out_cells), std::move(out_bytes));
}

DbResult<std::uint64_t> Worker::execute(std::string_view sql, Args args) {
    Statement use(*this);
    auto cached = begin_statement(sql);
    if (!cached) return fail(std::move(cached).error());
    if (!*cached) return std::uint64_t{0};
    sqlite3_stmt* st = use.stmt = (*cached)->stmt;
    if (auto err = bind(st, args)) return fail(std::move(*err));
    // The difference of the running total leaves out counts left over from earlier
    // statements, which sqlite3_changes() reports for statements that change nothing.
    const sqlite3_int64 before = sqlite3_total_changes64(db_);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return fail(failure(rc));
    return static_cast<std::uint64_t>(sqlite3_total_changes64(db_) - before);
}

// Every statement starts here: as a reader, counted so that our writer can wait for it, or
// (when it writes) as the pool's one writer.
DbResult<Worker::Cached*> Worker::begin_statement(std::string_view sql) {
    running_ = nullptr;
    if (attempt_ended_) return fail(give_up());
    wait.waited = std::exchange(wait.carry, {});
    wait.sleeps = 0;
    wait.gate_seen = locks_.releases();
    if (!wait.holds_gate) {
        if (attempt_) {
            if (!locks_.enter_read(wait)) return fail(give_up());
        } else {
            while (!locks_.enter_read(wait)) locks_.wait_for_writer(wait);
        }
    }
    auto cached = prepare(sql);
    if (!cached || !*cached) return cached;
    Cached& statement = **cached;
    if (attempt_ && statement.skip_attempts > 0) {
        --statement.skip_attempts;
        return fail(give_up());
    }
    running_ = &statement;
    if (!statement.writes || wait.holds_gate) return cached;
    locks_.leave_read(wait);
    if (attempt_) return fail(give_up());
    locks_.take(wait);
    return cached;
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

std::optional<DbError> Worker::open() {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (options_.create) flags |= SQLITE_OPEN_CREATE;
    if (options_.uri) flags |= SQLITE_OPEN_URI;
    int rc = sqlite3_open_v2(options_.filename.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        DbError err = db_ ? last_error() : sqlite_error(rc, sqlite3_errstr(rc));
        close();
        return err;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_handler(db_, &Worker::on_busy, this);
    sqlite3_progress_handler(db_, kProgressPeriod, &Worker::on_progress, this);
    if (sqlite3_exec(db_, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
        DbError err = last_error();
        close();
        return err;
    }
    opened_at_ = Clock::now();
    return std::nullopt;
}

void Worker::close() {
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
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) return fail(failure(rc));
    if (!stmt) return static_cast<Cached*>(nullptr);
    const bool writes = !sqlite3_stmt_readonly(stmt) || begins_transaction(sql);
    cache_.push_front({std::string(sql), stmt, writes, 0, nullptr});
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
