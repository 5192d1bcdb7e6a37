// Reads through the database pool alone, without HTTP, against a ceiling of private
// connections measured in the same run: for each statement, (a) coroutines on the server's
// I/O thread layout co_await pool.run_read, as the request path does, and (b) one thread per
// pooled connection runs the same row copy (Worker::fetch_set) on a connection of its own.
// Prints reads/s, the ratio a/b and the process's CPU time per read (so spinning and waking
// show), one line per statement and a markdown table for bench/RESULTS.md. By hand only
// (bench/pool.sh); not a test.
//
//   kelmora_pool_bench [DURATION]
//
// Environment: DURATION 5 (seconds measured per phase), WARMUP 1 (seconds before each
// measurement), IO_THREADS (default: the logical processors it may run on, as the server),
// COROUTINES 128, IO_SHARED 0 (1: one io_context run by every I/O thread instead of the server's
// one per thread), YIELD 0 (1: each coroutine goes through the event loop after each read),
// RAW_THREADS (default: the pool's connections), RAW_SHARED 0 (1: the private connections' reads
// share read transactions as the pool's do), KEEP_DB 0 (1: keep the database file).
#include <sched.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/migration.hpp"
#include "core/processors.hpp"
#include "db/db_pool.hpp"
#include "db/lock_order.hpp"
#include "db/worker.hpp"

namespace {

namespace asio = boost::asio;
namespace db = kelmora::db;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The statements of GET /api/rekeningbelanja and GET /api/rekeningbelanja/:id. The server keeps
// them inside src/budget/accounts.cpp, out of reach of any header; check_statements() makes
// sure these copies still stand there word for word.
constexpr std::string_view kListSql =
    "SELECT id_rekening, kode_rekening, kelompok_barang FROM RekeningBelanja";
constexpr std::string_view kByIdSql =
    "SELECT id_rekening, kode_rekening, kelompok_barang FROM RekeningBelanja WHERE id_rekening = ?";
constexpr std::size_t kSeededAccounts = 89;  // ids '1'..'89', seeded by run_migrations

struct Statement {
    const char* name;   // for the lines printed
    const char* title;  // for the markdown table
    std::string_view sql;
    bool by_id;
    std::size_t rows;  // what every read must give
};

const std::array<Statement, 2> kStatements{{
    {"list_accounts", "list of 89 accounts", kListSql, false, kSeededAccounts},
    {"get_account", "account by id", kByIdSql, true, 1},
}};

struct Settings {
    double duration = 5;
    double warmup = 1;
    unsigned io_threads = 1;
    unsigned coroutines = 128;
    bool io_shared = false;
    bool yield = false;
    bool raw_shared = false;
    unsigned raw_threads = 10;
};

// The temporary directory of the database, removed on the way out unless kept.
std::string scratch;
bool keep_scratch = false;

void remove_scratch() {
    if (scratch.empty() || keep_scratch) return;
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "kelmora_pool_bench: %s\n", what.c_str());
    remove_scratch();
    std::exit(1);
}

double seconds_setting(const char* name, const char* text, double fallback, double least) {
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (*end || !(v >= least) || v > 3600) die(std::string(name) + ": not a number of seconds");
    return v;
}

unsigned count_setting(const char* name, unsigned fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (*end || v < 1 || v > 100000) die(std::string(name) + ": not a count from 1 to 100000");
    return static_cast<unsigned>(v);
}

bool flag_setting(const char* name) {
    const char* text = std::getenv(name);
    return text && std::string_view(text) == "1";
}

// The row copy of the request path: the list reads every row (fetch_records), by id reads at
// most one (fetch_record). Building records or JSON from the set is left out.
db::DbResult<db::ResultSet> read_once(db::Connection& c, const Statement& s,
                                      const std::vector<std::string>& ids, std::size_t turn) {
    if (!s.by_id) return c.fetch_set(s.sql, db::Args{}, db::Connection::kAllRows);
    const db::Arg id[] = {std::string_view(ids[turn % ids.size()])};
    return c.fetch_set(s.sql, id, 1);
}

// One reader's completed reads, on a cache line of its own so the readers do not slow each
// other down by counting.
struct alignas(64) Counter {
    std::atomic<std::uint64_t> reads{0};
};

// What every reader of a phase shares: when to stop, and the first failure.
struct Run {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::string failure;

    void fail(std::string what) {
        {
            std::lock_guard lock(mutex);
            if (failure.empty()) failure = std::move(what);
        }
        stop.store(true, std::memory_order_relaxed);
    }
    // True when the read is good; otherwise records why and stops the run.
    bool check(const db::DbResult<db::ResultSet>& set, const Statement& s) {
        if (!set) {
            fail(std::string(s.name) + ": " + set.error().text);
            return false;
        }
        if (set->size() != s.rows) {
            fail(std::string(s.name) + ": " + std::to_string(set->size()) + " rows, expected " +
                 std::to_string(s.rows));
            return false;
        }
        return true;
    }
};

struct CpuTimes {
    double process = 0;  // seconds of user and system time of this process, all threads
    std::uint64_t steal = 0, total = 0;  // the machine's jiffies from /proc/stat
};

CpuTimes cpu_now() {
    CpuTimes t;
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    t.process = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    // Other tenants of a VM take time from us unseen: the steal share tells a noisy phase.
    std::ifstream stat("/proc/stat");
    std::string label;
    if (stat >> label && label == "cpu") {
        std::uint64_t v = 0;
        for (int field = 0; field < 8 && stat >> v; ++field) {
            t.total += v;
            if (field == 7) t.steal = v;
        }
    }
    return t;
}

struct Sample {
    Clock::time_point at;
    std::uint64_t reads = 0;
    CpuTimes cpu;
    db::PoolStats pool;
};

struct Measured {
    double reads_per_s = 0;
    double cpu_us_per_read = 0;
    double cores = 0;  // CPU seconds of the process per second
    double steal_pct = 0;
    std::uint64_t reads = 0;
    std::uint64_t idle_readers = 0;  // readers that completed no read in the window: starved
    db::PoolStats pool;              // deltas of the counters, for the pool's phase
};

std::uint64_t total_reads(const std::vector<Counter>& counters) {
    std::uint64_t n = 0;
    for (const auto& c : counters) n += c.reads.load(std::memory_order_relaxed);
    return n;
}

Sample sample(const std::vector<Counter>& counters, db::DbPool* pool) {
    Sample s;
    s.reads = total_reads(counters);
    s.cpu = cpu_now();
    if (pool) s.pool = pool->stats();
    s.at = Clock::now();
    return s;
}

// Sleeps for `seconds`, or less when the run has stopped on a failure.
void wait_for(const Run& run, double seconds) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    while (!run.stop.load(std::memory_order_relaxed)) {
        const auto now = Clock::now();
        if (now >= end) return;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(end - now, std::chrono::milliseconds(50)));
    }
}

// Lets the readers warm up, measures them for the duration, then stops them. `join` waits for
// every reader to finish its last read.
template <class Join>
Measured measure(const Settings& settings, Run& run, std::vector<Counter>& counters,
                 db::DbPool* pool, Join join) {
    wait_for(run, settings.warmup);
    std::vector<std::uint64_t> before_each(counters.size());
    for (std::size_t i = 0; i < counters.size(); ++i)
        before_each[i] = counters[i].reads.load(std::memory_order_relaxed);
    const Sample before = sample(counters, pool);
    wait_for(run, settings.duration);
    const Sample after = sample(counters, pool);
    std::uint64_t idle_readers = 0;
    for (std::size_t i = 0; i < counters.size(); ++i)
        if (counters[i].reads.load(std::memory_order_relaxed) == before_each[i]) ++idle_readers;
    run.stop.store(true, std::memory_order_relaxed);
    join();
    if (!run.failure.empty()) die(run.failure);

    Measured m;
    const double wall = std::chrono::duration<double>(after.at - before.at).count();
    m.reads = after.reads - before.reads;
    m.reads_per_s = static_cast<double>(m.reads) / wall;
    const double cpu = after.cpu.process - before.cpu.process;
    m.cpu_us_per_read = m.reads ? cpu * 1e6 / static_cast<double>(m.reads) : 0;
    m.cores = cpu / wall;
    const auto jiffies = after.cpu.total - before.cpu.total;
    m.steal_pct = jiffies ? 100.0 * static_cast<double>(after.cpu.steal - before.cpu.steal) /
                                static_cast<double>(jiffies)
                          : 0;
    m.idle_readers = idle_readers;
    m.pool.reads_here = after.pool.reads_here - before.pool.reads_here;
    m.pool.reads_moved = after.pool.reads_moved - before.pool.reads_moved;
    m.pool.shared_reads = after.pool.shared_reads - before.pool.shared_reads;
    m.pool.own_lock_waits = after.pool.own_lock_waits - before.pool.own_lock_waits;
    return m;
}

asio::awaitable<void> pool_reader(db::DbPool& pool, const Statement& s,
                                  const std::vector<std::string>& ids, std::size_t turn, Run& run,
                                  Counter& counter, bool yield) {
    while (!run.stop.load(std::memory_order_relaxed)) {
        auto set =
            co_await pool.run_read([&](db::Connection& c) { return read_once(c, s, ids, turn); });
        if (!run.check(set, s)) co_return;
        counter.reads.fetch_add(1, std::memory_order_relaxed);
        ++turn;
        // A read that finished on this thread never suspended: without a turn through the
        // event loop, as a request's socket I/O gives, the other coroutines here wait.
        if (yield) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
}

// (a) Through a pool opened with the default options, from coroutines spread over the I/O
// threads' contexts as the server spreads its connections.
Measured through_pool(const Settings& settings, const db::PoolOptions& options, const Statement& s,
                      const std::vector<std::string>& ids) {
    auto opened = db::DbPool::open(options);
    if (!opened) die("opening the pool: " + opened.error().text);
    db::DbPoolPtr pool = std::move(opened).value();

    std::vector<std::unique_ptr<asio::io_context>> contexts;
    const unsigned n_contexts = settings.io_shared ? 1 : settings.io_threads;
    for (unsigned i = 0; i < n_contexts; ++i)
        contexts.push_back(settings.io_shared ? std::make_unique<asio::io_context>(
                                                    static_cast<int>(settings.io_threads))
                                              : std::make_unique<asio::io_context>(1));

    Run run;
    std::vector<Counter> counters(settings.coroutines);
    for (unsigned i = 0; i < settings.coroutines; ++i)
        asio::co_spawn(*contexts[i % n_contexts],
                       pool_reader(*pool, s, ids, i * 7, run, counters[i], settings.yield),
                       asio::detached);

    // No work guard: each context's run() returns once its coroutines have seen the stop.
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < settings.io_threads; ++i)
        threads.emplace_back([&context = *contexts[i % n_contexts]] { context.run(); });

    Measured m = measure(settings, run, counters, pool.get(), [&] {
        for (auto& t : threads) t.join();
    });
    pool->close();
    return m;
}

// (b) The ceiling: one thread per connection, each with a connection of its own, reading as
// fast as it can. Each has its own LockOrder too, so the threads share nothing of ours.
Measured raw(const Settings& settings, const db::PoolOptions& options, const Statement& s,
             const std::vector<std::string>& ids) {
    struct Private {
        explicit Private(const db::PoolOptions& options)
            : locks(options.busy_timeout), conn(options, locks) {}
        db::LockOrder locks;
        db::Worker conn;
    };
    std::vector<std::unique_ptr<Private>> conns;
    for (unsigned i = 0; i < settings.raw_threads; ++i) {
        conns.push_back(std::make_unique<Private>(options));
        if (auto err = conns.back()->conn.open()) die("opening a connection: " + err->text);
    }

    Run run;
    std::vector<Counter> counters(settings.raw_threads);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < settings.raw_threads; ++i)
        threads.emplace_back([&, i] {
            db::Worker& c = conns[i]->conn;
            if (settings.raw_shared) c.share_reads();
            for (std::size_t turn = i * 7; !run.stop.load(std::memory_order_relaxed); ++turn) {
                if (!run.check(read_once(c, s, ids, turn), s)) return;
                counters[i].reads.fetch_add(1, std::memory_order_relaxed);
            }
        });

    return measure(settings, run, counters, nullptr, [&] {
        for (auto& t : threads) t.join();
    });
}

// The copies above must be the server's own statements, or the figures are of something else.
void check_statements() {
    const fs::path source = fs::path(KELMORA_SOURCE_DIR) / "src" / "budget" / "accounts.cpp";
    std::ifstream in(source);
    if (!in) die("cannot read " + source.string());
    std::stringstream text;
    text << in.rdbuf();
    for (const auto& s : kStatements) {
        const std::string quoted = "\"" + std::string(s.sql) + "\"";
        if (text.str().find(quoted) == std::string::npos)
            die(std::string("the ") + s.name + " statement no longer stands in " + source.string() +
                "; bring this program's copy up to date");
    }
}

// 1234567 -> "1,234,567", as bench/RESULTS.md writes figures.
std::string grouped(double value) {
    const std::string digits = std::to_string(static_cast<std::uint64_t>(value + 0.5));
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) die("usage: kelmora_pool_bench [DURATION]");
    Settings settings;
    settings.duration =
        seconds_setting("DURATION", argc > 1 ? argv[1] : std::getenv("DURATION"), 5, 0.1);
    settings.warmup = seconds_setting("WARMUP", std::getenv("WARMUP"), 1, 0);
    settings.io_threads = count_setting("IO_THREADS", kelmora::usable_processors());
    settings.coroutines = count_setting("COROUTINES", 128);
    settings.io_shared = flag_setting("IO_SHARED");
    settings.yield = flag_setting("YIELD");
    settings.raw_shared = flag_setting("RAW_SHARED");
    keep_scratch = flag_setting("KEEP_DB");

    check_statements();

    char dir_template[] = "/tmp/kelmora-pool-bench.XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) die(std::string("mkdtemp: ") + std::strerror(errno));
    scratch = dir;

    // The server's options for a database file: the defaults, its path, created when missing.
    db::PoolOptions options;
    options.filename = (fs::path(dir) / "kelmora.db").string();
    options.create = true;
    settings.raw_threads =
        count_setting("RAW_THREADS", static_cast<unsigned>(options.max_connections));

    {
        // Also configures SQLite for the process (DbPool::open does, once), so the private
        // connections below run under the same configuration as the pool's.
        auto opened = db::DbPool::open(options);
        if (!opened) die("opening the database: " + opened.error().text);
        if (auto migrated = kelmora::run_migrations(*opened.value(), "not a real hash"); !migrated)
            die("migrations: " + migrated.error().text);
        opened.value()->close();
    }

    std::vector<std::string> ids;
    for (std::size_t i = 1; i <= kSeededAccounts; ++i) ids.push_back(std::to_string(i));

    std::printf(
        "pool: %zu connections, %u I/O threads (%s), %u coroutines%s | raw: %u threads, one "
        "connection each, %s\n",
        options.max_connections, settings.io_threads,
        settings.io_shared ? "one shared io_context" : "one io_context each", settings.coroutines,
        settings.yield ? " yielding after each read" : "", settings.raw_threads,
        settings.raw_shared ? "reads sharing read transactions" : "each read its own transaction");
    std::printf(
        "%.3g s measured after %.3g s warm-up per phase; %u logical processors, %u usable; SQLite "
        "%s; %s\n",
        settings.duration, settings.warmup, std::thread::hardware_concurrency(),
        kelmora::usable_processors(), sqlite3_libversion(), options.filename.c_str());
    std::fflush(stdout);

    struct Row {
        const Statement* s;
        Measured pool, raw;
    };
    std::vector<Row> rows;
    for (const auto& s : kStatements) {
        Row row{&s, through_pool(settings, options, s, ids), raw(settings, options, s, ids)};
        const double reads = static_cast<double>(row.pool.reads);
        const double here =
            reads ? 100.0 * static_cast<double>(row.pool.pool.reads_here) / reads : 0;
        const double moved =
            reads ? 100.0 * static_cast<double>(row.pool.pool.reads_moved) / reads : 0;
        const double shared =
            reads ? 100.0 * static_cast<double>(row.pool.pool.shared_reads) / reads : 0;
        std::printf(
            "%s: pool %s reads/s, %.2f us CPU/read, %.1f cores, here %.1f %%, moved %.1f %%, "
            "in a shared read %.1f %%, lock waits %" PRIu64 ", idle coroutines %" PRIu64
            ", steal %.1f %% | raw %s reads/s, %.2f us CPU/read, %.1f cores, steal %.1f %% | "
            "pool/raw %.3f\n",
            s.name, grouped(row.pool.reads_per_s).c_str(), row.pool.cpu_us_per_read, row.pool.cores,
            here, moved, shared, row.pool.pool.own_lock_waits, row.pool.idle_readers,
            row.pool.steal_pct, grouped(row.raw.reads_per_s).c_str(), row.raw.cpu_us_per_read,
            row.raw.cores, row.raw.steal_pct,
            row.raw.reads_per_s > 0 ? row.pool.reads_per_s / row.raw.reads_per_s : 0);
        std::fflush(stdout);
        rows.push_back(row);
    }

    std::printf(
        "\n| statement | I/O threads | pool reads/s | raw reads/s | pool/raw | pool us CPU/read "
        "| raw us CPU/read | steal%%max |\n|---|---|---|---|---|---|---|---|\n");
    for (const auto& row : rows)
        std::printf("| %s | %u | %s | %s | **%.2f** | %.2f | %.2f | %.1f |\n", row.s->title,
                    settings.io_threads, grouped(row.pool.reads_per_s).c_str(),
                    grouped(row.raw.reads_per_s).c_str(),
                    row.raw.reads_per_s > 0 ? row.pool.reads_per_s / row.raw.reads_per_s : 0,
                    row.pool.cpu_us_per_read, row.raw.cpu_us_per_read,
                    std::max(row.pool.steal_pct, row.raw.steal_pct));

    if (keep_scratch) std::printf("database kept: %s\n", options.filename.c_str());
    remove_scratch();
    return 0;
}
