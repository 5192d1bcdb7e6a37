// The server under faults from outside: killed in the middle of writes, a full disk, a database
// file that another process keeps locked, a backup that cannot be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_server.hpp"
#include "transaksi_fixture.hpp"

namespace kelmora::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using transaksi::kCreated;
using transaksi::kTextType;

const char* kFixedFile = "C:/Kelmora/database/kelmora.db";
const std::string kLocked = "error returned from database: (code: 5) database is locked";
const std::string kFull = "error returned from database: (code: 13) database or disk is full";
const std::string kPeriodeFailed =
    R"({"message":"Terjadi kesalahan pada database","status":500,"data":null})";

// The file-size limit of the server process: above the fresh database (about 100 KiB), so the
// database grows into it, and far above the rollback journal of one small write.
constexpr std::uint64_t kFileLimit = 256 * 1024 + 2048;

// A temporary directory that goes when the test ends, however it ends; declared before the
// servers that work in it, so that they have stopped by then.
struct TempDir {
    explicit TempDir(const char* name) {
        std::string tmpl = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

std::string rekanan_body(const std::string& name, const std::string& alamat = "Jl. A") {
    return R"({"nm_rekanan":")" + name + R"(","alamat":")" + alamat +
           R"(","penandatangan":"p","jabatan":"j","npwp":"n","status":"s","status_pkp":"PKP"})";
}

std::string transaksi_body(const std::string& nota, int lines, std::size_t uraian_size = 0) {
    std::vector<transaksi::Line> items;
    for (int k = 1; k <= lines; ++k)
        items.push_back({nota + "/" + std::to_string(k) + std::string(uraian_size, 'u'), k, 500});
    transaksi::Header h;
    h.no_nota = nota;
    return transaksi::create_body(h, items);
}

std::string count(const std::string& db, const std::string& sql) {
    return query_sql(db, "SELECT count(*) " + sql).at(0).at(0);
}

// Why the server process does not run under kFileLimit with SIGXFSZ ignored; empty when it does.
std::string file_limit_missing(int pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line, soft;
    while (std::getline(limits, line))
        if (line.starts_with("Max file size")) std::istringstream(line.substr(26)) >> soft;
    if (soft != std::to_string(kFileLimit)) return "the file-size limit did not apply: " + soft;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    while (std::getline(status, line)) {
        if (!line.starts_with("SigIgn:")) continue;
        if ((std::stoull(line.substr(7), nullptr, 16) >> (SIGXFSZ - 1)) & 1) return {};
        return "SIGXFSZ is not ignored";
    }
    return "no signal dispositions in /proc";
}

// Why this process may not give the server kFileLimit; empty when it may.
std::string file_limit_refused() {
    rlimit current{};
    if (::getrlimit(RLIMIT_FSIZE, &current) != 0)
        return std::string("getrlimit: ") + std::strerror(errno);
    if (current.rlim_max != RLIM_INFINITY && current.rlim_max < kFileLimit)
        return "the RLIMIT_FSIZE hard limit " + std::to_string(current.rlim_max) + " is below " +
               std::to_string(kFileLimit);
    return {};
}

// Starts a server under kFileLimit. `skip` says why when the system does not allow the limit.
std::unique_ptr<TestServer> start_under_file_limit(TestServer::Options options, std::string& skip) {
    options.file_size_limit = kFileLimit;
    auto srv = std::make_unique<TestServer>(options);
    if (!srv->running() && srv->wait_exit() == 126)
        skip = "setrlimit(RLIMIT_FSIZE) was refused in the server process";
    else if (srv->running())
        skip = file_limit_missing(srv->pid());
    return srv;
}

TEST(Faults, KilledInTheMiddleOfWritesKeepsEveryAnsweredWrite) {
    constexpr int kWriters = 8, kRounds = 3;
    const TempDir temp("kelmora-kill");
    const fs::path& dir = temp.path;
    TestServer::Options options;
    options.dir = dir;
    std::set<std::string> answered_rekanan, answered_transaksi;
    std::mt19937 rng(std::random_device{}());
    int in_flight_total = 0;

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TestServer srv(options);
        ASSERT_TRUE(srv.running()) << srv.stderr_text();
        const Headers auth{{"Authorization", "Bearer " + srv.token()},
                           {"Content-Type", "application/json"}};
        std::atomic<bool> killed{false};
        std::atomic<int> answers{0};
        std::mutex mutex;
        std::vector<std::string> faults;
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                HttpClient client(srv.port());
                for (int n = 0; !killed; ++n) {
                    const std::string name = "K" + std::to_string(round) + "-" + std::to_string(w) +
                                             "-" + std::to_string(n);
                    const bool header_and_lines = n % 2 == 1;
                    auto r = header_and_lines
                                 ? client.request("POST", "/api/transaksibarang",
                                                  transaksi_body(name, 3), auth)
                                 : client.request("POST", "/api/rekanan", rekanan_body(name), auth);
                    std::lock_guard lock(mutex);
                    if (r.status == 200 && r.body == kCreated) {
                        (header_and_lines ? answered_transaksi : answered_rekanan).insert(name);
                        ++answers;
                    } else if (r.status == 0 && killed) {
                        ++in_flight_total;
                        return;
                    } else if (!(r.status == 500 && r.body == kLocked)) {
                        faults.push_back(std::to_string(r.status) + " " + r.failure + " " + r.body);
                        return;
                    }
                }
            });
        }
        // Kill while the writers are in full swing, at a moment that differs every round.
        const auto give_up = Clock::now() + std::chrono::seconds(60);
        while (answers < 40 + 20 * round && srv.running() && Clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GE(answers, 40 + 20 * round) << "the writers made no progress";
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 200));
        killed = true;
        ::kill(srv.pid(), SIGKILL);
        for (auto& w : writers) w.join();
        EXPECT_EQ(srv.wait_exit(), 128 + SIGKILL);
        for (const auto& f : faults) ADD_FAILURE() << "answer before the kill: " << f;

        // A read-write connection rolls back what the kill left half-written.
        const std::string db = srv.db_path();
        exec_sql(db, "SELECT count(*) FROM sqlite_master");
        EXPECT_EQ(query_sql(db, "PRAGMA integrity_check"),
                  (std::vector<std::vector<std::string>>{{"ok"}}));
        std::set<std::string> rekanan, transaksi;
        for (const auto& row : query_sql(db, "SELECT nm_rekanan FROM Rekanan"))
            rekanan.insert(row.at(0));
        for (const auto& row : query_sql(db, "SELECT no_nota_pesanan FROM TransaksiBarang"))
            transaksi.insert(row.at(0));
        for (const auto& name : answered_rekanan) EXPECT_TRUE(rekanan.count(name)) << name;
        for (const auto& name : answered_transaksi) EXPECT_TRUE(transaksi.count(name)) << name;
        // A transaction and its lines are stored together or not at all.
        EXPECT_TRUE(query_sql(db,
                              "SELECT t.no_nota_pesanan, count(b.id_barang) FROM TransaksiBarang t "
                              "LEFT JOIN Barang b ON b.id_transaksi = t.id_transaksi "
                              "GROUP BY t.id_transaksi HAVING count(b.id_barang) <> 3")
                        .empty());
        EXPECT_EQ(count(db, "FROM Barang"), std::to_string(3 * transaksi.size()));
    }

    // The server starts on what the kills left and serves all of it.
    TestServer srv(options);
    ASSERT_TRUE(srv.running()) << srv.stderr_text();
    auto list = srv.api("GET", "/api/rekanan");
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(transaksi::parse(list.body).at("data").as_array().size(),
              std::stoul(count(srv.db_path(), "FROM Rekanan")));
    EXPECT_EQ(srv.stop(), 0);
    RecordProperty("answered_writes",
                   static_cast<int>(answered_rekanan.size() + answered_transaksi.size()));
    RecordProperty("writes_cut_by_the_kills", in_flight_total);
    std::printf("[kill] %d kills: %zu answered writes all kept, %d writes cut by the kills\n",
                kRounds, answered_rekanan.size() + answered_transaksi.size(), in_flight_total);
}

// What running out of room must look like, however it happens: every write that needs room is
// refused with `refusal` and stores nothing (a transaction with its lines included), reads go
// on, and once `make_room` has run, writes go on.
// `database` gives a path to the database file that the test can read.
void check_out_of_room(TestServer& srv, const std::function<std::string()>& database,
                       const std::string& refusal, const std::function<void()>& make_room) {
    const std::string big(16000, 'x');
    const std::string stored = count(database(), "FROM Rekanan");
    struct Case {
        std::string target, body, answer;
    };
    const std::vector<Case> growing = {
        {"/api/rekanan", rekanan_body("F-again", big), refusal},
        {"/api/transaksibarang", transaksi_body("F-nota", 2, 16000), refusal},
        // The budget-period create answers its failures with an envelope of its own.
        {"/api/periodeanggaran",
         R"({"tahun_anggaran":")" + big +
             R"(","pagu":1,"periode_anggaran":"1","jumlah_transaksi":0,"status":""})",
         kPeriodeFailed},
    };
    for (const auto& c : growing) {
        auto r = srv.api("POST", c.target, c.body);
        EXPECT_EQ(r.status, 500) << c.target;
        EXPECT_EQ(r.body, c.answer) << c.target;
    }
    std::string db = database();
    EXPECT_EQ(count(db, "FROM Rekanan"), stored);
    EXPECT_EQ(count(db, "FROM TransaksiBarang"), "0");
    EXPECT_EQ(count(db, "FROM Barang"), "0");
    EXPECT_EQ(count(db, "FROM PeriodeAnggaran"), "0");

    auto list = srv.api("GET", "/api/rekanan");
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(std::to_string(transaksi::parse(list.body).at("data").as_array().size()), stored);
    const std::string id =
        transaksi::find_id(srv, "/api/rekanan", "nm_rekanan", "F0", "id_rekanan");
    EXPECT_EQ(srv.api("GET", "/api/rekanan/" + id).status, 200);

    make_room();
    EXPECT_EQ(srv.api("POST", "/api/rekanan", rekanan_body("F-after", big)).body, kCreated);
    EXPECT_EQ(srv.api("POST", "/api/transaksibarang", transaksi_body("F-after", 2)).body, kCreated);
    db = database();
    EXPECT_EQ(count(db, "FROM Rekanan WHERE nm_rekanan = 'F-after'"), "1");
    EXPECT_EQ(count(db, "FROM Barang"), "2");
    EXPECT_EQ(query_sql(db, "PRAGMA integrity_check"),
              (std::vector<std::vector<std::string>>{{"ok"}}));
    EXPECT_TRUE(srv.running());
}

// The database file grows into the process's file-size limit. The write past it fails with
// EFBIG, which SQLite reports as an I/O error, not as a full disk; the journal is a file of its
// own and still has room, so a change that frees pages goes through.
TEST(Faults, DatabaseFileAtTheFileSizeLimit) {
    std::string skip = file_limit_refused();
    if (!skip.empty()) GTEST_SKIP() << skip;
    auto server = start_under_file_limit({}, skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    TestServer& srv = *server;
    ASSERT_TRUE(srv.running()) << srv.stderr_text();
    const std::string db = srv.db_path();
    ASSERT_LT(fs::file_size(db), kFileLimit);
    const std::string refusal = "error returned from database: (code: 778) disk I/O error";

    // Rows with 16 KB of text each until the file cannot grow any more.
    const std::string big(16000, 'x');
    HttpResponse refused;
    for (int n = 0; n < 100; ++n) {
        refused = srv.api("POST", "/api/rekanan", rekanan_body("F" + std::to_string(n), big));
        if (refused.status != 200) break;
        ASSERT_EQ(refused.body, kCreated);
    }
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.header("Content-Type"), kTextType);
    EXPECT_EQ(refused.body, refusal);
    EXPECT_LE(fs::file_size(db), kFileLimit);

    check_out_of_room(
        srv, [&] { return db; }, refusal,
        [&] {
            const std::string id =
                transaksi::find_id(srv, "/api/rekanan", "nm_rekanan", "F0", "id_rekanan");
            EXPECT_EQ(srv.api("PUT", "/api/rekanan/" + id, rekanan_body("F0", "short")).body,
                      transaksi::kChanged);
        });
    EXPECT_EQ(srv.stop(), 0) << srv.stderr_text();
}

// The file system that holds the database is full (ENOSPC): SQLite's full-disk error. Not even
// a change can run then, since its journal needs room; freeing space lets writes go on.
TEST(Faults, FileSystemFull) {
    const TempDir temp("kelmora-disk");
    const fs::path& dir = temp.path;
    TestServer::Options options;
    options.dir = dir;
    options.small_disk = 1024 * 1024;
    options.env["DATABASE_URL"] = "sqlite://" + (dir / "disk/app.db").string() + "?mode=rwc";
    TestServer srv(options);
    if (!srv.running() && srv.wait_exit() == 125)
        GTEST_SKIP() << "no tmpfs mount in a mount namespace of its own (needs CAP_SYS_ADMIN)";
    ASSERT_TRUE(srv.running()) << srv.stderr_text();
    // SQLite resolves the /proc link to the test's own view of the path, so the test reads a
    // copy, taken while no request runs.
    auto database = [&] {
        const fs::path copy = dir / "copy.db";
        fs::copy_file(srv.in_server(dir / "disk/app.db"), copy,
                      fs::copy_options::overwrite_existing);
        return copy.string();
    };
    ASSERT_EQ(srv.api("POST", "/api/rekanan", rekanan_body("F0", std::string(16000, 'x'))).body,
              kCreated);

    // Another file takes every byte that is left.
    const std::string filler = srv.in_server(dir / "disk/filler");
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string chunk(64 * 1024, 'f');
        for (int i = 0; i < 64 && out; ++i) out.write(chunk.data(), chunk.size());
        out.flush();
    }
    ASSERT_LT(fs::file_size(filler), 1024u * 1024u);
    // Even a change that makes its row shorter: its journal has no room.
    const std::string id =
        transaksi::find_id(srv, "/api/rekanan", "nm_rekanan", "F0", "id_rekanan");
    auto refused = srv.api("PUT", "/api/rekanan/" + id, rekanan_body("F0", "short"));
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.header("Content-Type"), kTextType);
    EXPECT_EQ(refused.body, kFull);

    check_out_of_room(srv, database, kFull, [&] { fs::remove(filler); });
    EXPECT_EQ(srv.stop(), 0) << srv.stderr_text();
}

TEST(Faults, BackupThatRunsOutOfDiskEndsTheProcessWith101) {
    std::string skip = file_limit_refused();
    if (!skip.empty()) GTEST_SKIP() << skip;
    // A fixed file larger than the limit: the copy fails part way through.
    const TempDir temp("kelmora-backup-full");
    const fs::path& dir = temp.path;
    fs::create_directories((dir / kFixedFile).parent_path());
    const std::string fixed = (dir / kFixedFile).string();
    std::ofstream(fixed, std::ios::binary).flush();  // an empty file is an empty database
    exec_sql(fixed, "CREATE TABLE filler (b BLOB); INSERT INTO filler VALUES (zeroblob(400000))");
    ASSERT_GT(fs::file_size(fixed), kFileLimit);

    TestServer::Options options;
    options.dir = dir;
    auto server = start_under_file_limit(options, skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    TestServer& srv = *server;
    ASSERT_TRUE(srv.running()) << srv.stderr_text();
    EXPECT_EQ(srv.stop(), 101);
    const std::string out = srv.stdout_text();
    EXPECT_NE(out.find("Shutdown signal diterima\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Backup selesai"), std::string::npos) << out;
    EXPECT_NE(srv.stderr_text().find(std::strerror(EFBIG)), std::string::npos) << srv.stderr_text();
    // What was written stays, cut short.
    fs::path backup;
    for (const auto& e : fs::directory_iterator((dir / kFixedFile).parent_path()))
        if (e.path().filename().string().starts_with("backup_")) backup = e.path();
    ASSERT_FALSE(backup.empty());
    EXPECT_LE(fs::file_size(backup), kFileLimit);
}

// The test process holds the database file's lock with a connection of its own.
class LockHolder {
  public:
    explicit LockHolder(const std::string& db) {
        if (sqlite3_open_v2(db.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << db;
    }
    ~LockHolder() { sqlite3_close(db_); }
    void exec(const char* sql) {
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
    }

  private:
    sqlite3* db_ = nullptr;
};

struct LockCase {
    std::string method, target, body;
    int status;
    std::string answer;  // the whole body; empty: a JSON envelope with "Success"
};

// Sends every case at once, each on a connection of its own, and checks the answers.
void run_at_once(TestServer& srv, const std::vector<LockCase>& cases) {
    std::vector<HttpResponse> answers(cases.size());
    std::vector<double> seconds(cases.size());
    std::vector<std::thread> threads;
    const std::string token = srv.token();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        threads.emplace_back([&, i] {
            HttpClient client(srv.port(), 30000);
            Headers h{{"Authorization", "Bearer " + token}};
            if (!cases[i].body.empty()) h.emplace_back("Content-Type", "application/json");
            const auto start = Clock::now();
            answers[i] = client.request(cases[i].method, cases[i].target, cases[i].body, h);
            seconds[i] = std::chrono::duration<double>(Clock::now() - start).count();
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.method + " " + c.target);
        EXPECT_EQ(answers[i].status, c.status) << answers[i].failure << answers[i].body;
        if (c.answer.empty()) {
            EXPECT_TRUE(answers[i].body.starts_with(R"({"message":"Success")")) << answers[i].body;
        } else {
            EXPECT_EQ(answers[i].body, c.answer);
        }
        // A refusal for the lock comes after the busy wait, not at once.
        if (answers[i].body.find("database is locked") != std::string::npos) {
            EXPECT_GE(seconds[i], 4.5);
        }
    }
}

TEST(Faults, DatabaseLockedByAnotherProcessPastTheBusyTimeout) {
    TestServer srv;
    ASSERT_TRUE(srv.running()) << srv.stderr_text();
    const std::string db = srv.db_path();
    exec_sql(db, "INSERT INTO Rekanan VALUES ('r', 'n', 'a', 'p', 'j', 'n', 's', 'k')");
    const std::string user =
        R"({"id":"","username":"locked","password":"pw","level":"staff","nama":"n"})";
    LockHolder holder(db);

    // A write lock: every write waits out the busy time-out and is refused; reads go on.
    holder.exec("BEGIN IMMEDIATE");
    run_at_once(srv, {
                         {"POST", "/api/rekanan", rekanan_body("x"), 500, kLocked},
                         {"PUT", "/api/rekanan/r", rekanan_body("y"), 500, kLocked},
                         {"DELETE", "/api/rekanan/r", "", 500, kLocked},
                         {"POST", "/api/transaksibarang", transaksi_body("L", 2), 500, kLocked},
                         {"DELETE", "/api/deletetransaksi/none", "", 500, kLocked},
                         {"POST", "/api/periodeanggaran",
                          R"({"tahun_anggaran":"2024","pagu":1,"periode_anggaran":"1",)"
                          R"("jumlah_transaksi":0,"status":""})",
                          500, kPeriodeFailed},
                         {"POST", "/api/users", user, 500, "Failed to insert user: " + kLocked},
                         {"GET", "/api/rekanan/r", "", 200, ""},
                     });
    holder.exec("ROLLBACK");

    // An exclusive lock refuses reads as well.
    holder.exec("BEGIN EXCLUSIVE");
    run_at_once(srv, {
                         {"GET", "/api/rekanan", "", 500, kLocked},
                         {"GET", "/api/users", "", 500, "Database error: " + kLocked},
                     });
    holder.exec("ROLLBACK");

    // A lock released within the busy time-out only delays the write.
    holder.exec("BEGIN IMMEDIATE");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        holder.exec("COMMIT");
    });
    run_at_once(srv, {{"POST", "/api/rekanan", rekanan_body("after"), 200, ""},
                      {"POST", "/api/transaksibarang", transaksi_body("L-after", 2), 200, ""}});
    release.join();

    // Nothing refused was written; everything after the lock was.
    EXPECT_EQ(count(db, "FROM Rekanan WHERE id_rekanan = 'r' AND nm_rekanan = 'n'"), "1");
    EXPECT_EQ(count(db, "FROM Rekanan"), "2");
    EXPECT_EQ(count(db, "FROM TransaksiBarang"), "1");
    EXPECT_EQ(count(db, "FROM Barang"), "2");
    EXPECT_EQ(count(db, "FROM PeriodeAnggaran"), "0");
    EXPECT_EQ(count(db, "FROM User WHERE username = 'locked'"), "0");
    EXPECT_EQ(srv.api("POST", "/api/users", user).status, 200);
}

}  // namespace
}  // namespace kelmora::test
