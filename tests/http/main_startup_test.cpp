// The process: start-up order, fatal errors, the banner, the browser task, the stop with its
// backup.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_server.hpp"
#include "transaksi_fixture.hpp"

namespace fs = std::filesystem;
using kelmora::test::exec_sql;
using kelmora::test::query_sql;
using kelmora::test::TestServer;

namespace {
// On a POSIX system "C:" is an ordinary directory name and the path is relative, so the file lies
// below the server's working directory.
const char* kFixedFile = "C:/Kelmora/database/kelmora.db";

// Returns the first backup that iteration meets, or an empty path when there is none. The
// directory itself must exist, or the iterator throws.
fs::path backup_of(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir / "C:/Kelmora/database"))
        if (e.path().filename().string().starts_with("backup_")) return e.path();
    return {};
}
// An empty file is an empty SQLite database.
void create_empty_file(const fs::path& file) {
    // Opening the stream for output is what creates the file; nothing is written to it.
    std::ofstream(file, std::ios::binary).flush();
}
}  // namespace

TEST(MainStartup, FirstStartCreatesFixedFileAndStopBacksItUp) {
    TestServer::Options o;
    // Points the application at the same file that the stop backs up, so the backup can be checked
    // for application tables.
    o.env["DATABASE_URL"] = std::string("sqlite://") + kFixedFile;
    TestServer srv(o);
    ASSERT_TRUE(srv.running()) << srv.stderr_text();
    EXPECT_TRUE(fs::is_regular_file(srv.dir() / kFixedFile));
    EXPECT_EQ(srv.request("GET", "/nothing").status, 404);
    EXPECT_EQ(srv.stop(), 0) << srv.stderr_text();
    std::string out = srv.stdout_text();
    // The creation line must be the very first output, directly followed by the 63-character rule
    // that opens the banner.
    EXPECT_TRUE(out.starts_with("Database baru dibuat\n" + std::string(63, '=') + "\n")) << out;
    EXPECT_NE(out.find("| Untuk menjalankan aplikasi ketik http://"), std::string::npos);
    EXPECT_NE(out.find(":" + std::to_string(srv.port()) + "\n"), std::string::npos);
    // The end of the output is fixed as well: the signal line, then the backup line, with nothing
    // after them.
    EXPECT_TRUE(out.ends_with("Shutdown signal diterima\nBackup selesai. Server stop.\n")) << out;

    fs::path backup = backup_of(srv.dir());
    ASSERT_FALSE(backup.empty());
    // Only the length is compared, because the time in the name varies. Every field is padded with
    // zeros, so the name is 29 characters at any time.
    EXPECT_EQ(backup.filename().string().size(),
              std::string("backup_09-03-2026_07-05-03.db").size());
    // The backup holds the migrated schema: DATABASE_URL named the fixed file.
    auto rows = query_sql(backup.string(), "SELECT count(*) FROM RekeningBelanja");
    // No request here adds such rows, so all of them come from the start-up itself.
    EXPECT_EQ(rows.at(0).at(0), "89");

    // A second start on the same directory prints no creation line.
    TestServer::Options again = o;
    // The first server object is still in scope, so its directory and the database file in it are
    // there for the second start.
    again.dir = srv.dir();
    TestServer second(again);
    EXPECT_EQ(second.stop(), 0);
    EXPECT_TRUE(second.stdout_text().starts_with(std::string(63, '='))) << second.stdout_text();
}

// Each case breaks one setting and expects exit code 101, a message at the very start of standard
// error and no banner, so the settings are checked before the server announces itself.
TEST(MainStartup, FatalErrors) {
    struct Case {
        const char* name;
        // A nullopt takes the variable away, while an empty string leaves it set to nothing. Both
        // kinds occur below, and an empty value is no more acceptable than a missing one.
        std::map<std::string, std::optional<std::string>> env;
        std::string message;
        bool migrated;  // the schema exists afterwards
    } cases[] = {
        {"no DATABASE_URL", {{"DATABASE_URL", std::nullopt}}, "DATABASE_URL must be set", false},
        {"missing database file",
         {{"DATABASE_URL", "sqlite://missing/none.db"}},
         "Failed to connect to DB: ",
         false},
        {"unknown URL key",
         {{"DATABASE_URL", "sqlite://x.db?foo=bar"}},
         "Failed to connect to DB",
         false},
        {"no JWT_SECRET", {{"JWT_SECRET", std::nullopt}}, "JWT_SECRET", false},
        {"empty ADMIN_PASSWORD_HASH", {{"ADMIN_PASSWORD_HASH", ""}}, "ADMIN_PASSWORD_HASH", false},
        {"empty port", {{"APP_PORT", ""}}, "Invalid port number", true},
        {"port with blank", {{"APP_PORT", "8080 "}}, "Invalid port number", true},
        {"negative port", {{"APP_PORT", "-1"}}, "Invalid port number", true},
        {"port too large", {{"APP_PORT", "65536"}}, "Invalid port number", true},
        {"port 80a", {{"APP_PORT", "80a"}}, "Invalid port number", true},
        {"port ++80", {{"APP_PORT", "++80"}}, "Invalid port number", true},
    };
    // Every case runs a process of its own to its end, and the name goes into the messages because
    // the loop does not stop at a failure.
    for (const auto& c : cases) {
        TestServer::Options o;
        o.env = c.env;
        auto r = TestServer::run_to_exit(o);
        EXPECT_EQ(r.exit_code, 101) << c.name << "\n" << r.err;
        // Compared as a prefix, since some messages go on with details from the system or the
        // database.
        EXPECT_TRUE(r.err.starts_with(c.message)) << c.name << ": " << r.err;
        EXPECT_EQ(r.out.find("SELAMAT DATANG"), std::string::npos) << c.name;
        // The fixed file is prepared before anything else.
        EXPECT_NE(r.out.find("Database baru dibuat"), std::string::npos) << c.name;
    }
}

// The port text itself is valid here, so start-up gets past the checks, prints the banner and
// fails only when it binds.
TEST(MainStartup, PortInUseIsReportedAfterTheBanner) {
    TestServer first;
    TestServer::Options o;
    o.env["APP_PORT"] = std::to_string(first.port());
    auto r = TestServer::run_to_exit(o);
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_NE(r.out.find("SELAMAT DATANG"), std::string::npos);
    EXPECT_TRUE(
        r.err.starts_with("error binding to 0.0.0.0:" + std::to_string(first.port()) + ": "))
        << r.err;
}

// JWT_SECRET exists only in the .env file, so it must be read from there. APP_PORT is in both
// places, and the server must use the one from the environment and not the 1.
TEST(MainStartup, SettingsFromDotenvAndEnvironmentWins) {
    TestServer::Options o;
    o.env["JWT_SECRET"] = std::nullopt;
    // A single leading plus is accepted as part of a port number, unlike the "++80" among the
    // fatal cases.
    o.env["APP_PORT"] = "+" + std::to_string(kelmora::test::free_port());
    o.dotenv = "JWT_SECRET=test-secret\nAPP_PORT=1\n";
    TestServer srv(o);
    ASSERT_TRUE(srv.running()) << srv.stderr_text();
    // The token signed with the key from .env is accepted; the port text keeps its "+".
    EXPECT_EQ(srv.api("GET", "/api/users").status, 200);
    const std::string port_line_end = ":" + *o.env["APP_PORT"] + "\n";
    EXPECT_NE(srv.stdout_holding(port_line_end).find(port_line_end), std::string::npos);
}

TEST(MainStartup, BrowserOpensOnceAfterEnterOrEndOfInput) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    fs::path bin =
        fs::temp_directory_path() / ("kelmora-fake-browser-" + std::to_string(::getpid()));
    fs::create_directories(bin);
    fs::path marker = bin / "opened";
    {
        std::ofstream s(bin / "xdg-open");
        s << "#!/bin/sh\necho \"$@\" >> '" << marker.string() << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // Polls for up to 5 seconds (500 times 10 ms), then waits another 100 ms so that a wrong
    // second launch has time to add its line before the file is read.
    auto wait_for_marker = [&] {
        for (int i = 0; i < 500 && !fs::exists(marker); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream in(marker);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    {
        TestServer::Options o;
        // The directory goes in front of the existing PATH, so the fake xdg-open is found before a
        // real one while the other commands stay reachable.
        o.env["PATH"] = bin.string() + ":" + (path ? path : "/usr/bin:/bin");
        TestServer srv(o);
        // With standard input open and nothing typed, no browser may have started yet.
        EXPECT_FALSE(fs::exists(marker));
        // Two Enters, but only one launch is expected.
        srv.send_stdin("\n\n");
        std::string opened = wait_for_marker();
        EXPECT_TRUE(opened.starts_with("http://")) << opened;
        EXPECT_NE(opened.find(":" + std::to_string(srv.port()) + "\n"), std::string::npos);
        EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 1);
        EXPECT_EQ(srv.stop(), 0);
    }
    // Without this the second half would find the old marker at once and pass without any launch.
    fs::remove(marker);
    {
        TestServer::Options o;
        o.env["PATH"] = bin.string() + ":" + (path ? path : "/usr/bin:/bin");
        // Here the input ends without an Enter, and the end alone must open the browser, also just
        // once.
        o.keep_stdin_open = false;
        TestServer srv(o);
        std::string opened = wait_for_marker();
        EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 1) << opened;
        EXPECT_EQ(srv.stop(), 0);
    }
    fs::remove_all(bin);
}

// The stop comes while four threads keep posting, so the backup is taken with writes possibly in
// progress and must still be a consistent database.
TEST(MainStartup, BackupTakenWhileWritersRunIsAValidDatabase) {
    TestServer::Options o;
    o.env["DATABASE_URL"] = std::string("sqlite://") + kFixedFile;
    TestServer srv(o);
    ASSERT_TRUE(srv.running());
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            // The results are ignored, because requests fail once the server is gone and that is
            // expected. The four threads call api() on one TestServer at the same time, so that
            // method must allow it.
            while (!done) {
                srv.api("POST", "/api/rekanan",
                        R"({"nm_rekanan":"x","alamat":"a","penandatangan":"p","jabatan":"j",)"
                        R"("npwp":"n","status":"s","status_pkp":"k"})");
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(srv.stop(), 0) << srv.stderr_text();
    // Set only after the stop has returned; earlier, the writers could finish before the backup
    // and the test would prove nothing.
    done = true;
    // The threads use srv and done by reference, so they must end before either goes out of scope,
    // and before an ASSERT can leave the test.
    for (auto& w : writers) w.join();
    fs::path backup = backup_of(srv.dir());
    ASSERT_FALSE(backup.empty());
    EXPECT_EQ(query_sql(backup.string(), "PRAGMA integrity_check").at(0).at(0), "ok");
    EXPECT_EQ(query_sql(backup.string(), "SELECT count(*) FROM User").at(0).at(0), "1");
}

// Standard output into a pipe that nobody reads, like a terminal paused by a text selection:
// creates whose goods lines overfill the pipe still answer, other writes are not locked out
// behind them, and CTRL+C still makes the backup and ends the process.
TEST(MainStartup, AConsoleThatNeverReadsHoldsUpNoWriteAndNotTheStop) {
    namespace tx = kelmora::test::transaksi;
    TestServer::Options o;
    o.stdout_unread = true;
    TestServer srv(o);
    ASSERT_TRUE(srv.running()) << srv.stderr_text();
    // 102,400 bytes, more than the 65,536 that a Linux pipe holds by default, so the first goods
    // line alone is enough to fill it.
    const std::string description(100 * 1024, 'x');
    for (int i = 0; i < 3; ++i) {
        tx::Header h;
        h.no_nota = "N" + std::to_string(i);
        auto created = srv.api("POST", "/api/transaksibarang",
                               tx::create_body(h, {{description + std::to_string(i)}}));
        EXPECT_EQ(created.body, tx::kCreated) << created.failure;
        // A write that prints no goods line, made while the earlier output may still be stuck, to
        // show that it does not have to wait for the console.
        tx::create_rekanan(srv, "V" + std::to_string(i));
    }
    EXPECT_EQ(srv.stop(), 0) << srv.stderr_text();
    EXPECT_FALSE(backup_of(srv.dir()).empty());
}

// Standard output into a pipe whose reader has gone, like `kelmora | tee log` after CTRL+C
// ended the tee too: every console line from the first one on meets a broken pipe, yet the
// requests answer, CTRL+C still makes the backup and the process ends normally.
TEST(MainStartup, AConsoleThatWentAwayStopsNeitherRequestsNorTheBackup) {
    namespace tx = kelmora::test::transaksi;
    TestServer::Options o;
    // The backup copies the fixed file, so the application must write there for the rows below to
    // be found in it.
    o.env["DATABASE_URL"] = std::string("sqlite://") + kFixedFile;
    o.stdout_closed = true;
    TestServer srv(o);
    // The streamed part is evaluated only if the check fails, so wait_exit() does not hold up a
    // server that runs.
    ASSERT_TRUE(srv.running()) << "exit " << srv.wait_exit() << "\n" << srv.stderr_text();
    // A create that prints a goods line, then a write that prints none.
    auto created = srv.api("POST", "/api/transaksibarang", tx::create_body({}, {{"Kertas A4"}}));
    EXPECT_EQ(created.body, tx::kCreated) << created.failure;
    tx::create_rekanan(srv, "CV Sumber");
    EXPECT_EQ(srv.stop(), 0) << srv.stderr_text();
    // The broken pipe must not be reported as an error either.
    EXPECT_EQ(srv.stderr_text(), "");

    // Collects every match instead of using backup_of(), which would hide a second backup.
    std::vector<fs::path> backups;
    for (const auto& e : fs::directory_iterator(srv.dir() / "C:/Kelmora/database"))
        if (e.path().filename().string().starts_with("backup_")) backups.push_back(e.path());
    ASSERT_EQ(backups.size(), 1u);
    const std::string backup = backups.front().string();
    // The rows of both requests are in the backup, so they were stored although their console
    // output had nowhere to go.
    EXPECT_EQ(query_sql(backup, "SELECT count(*) FROM TransaksiBarang").at(0).at(0), "1");
    EXPECT_EQ(query_sql(backup, "SELECT uraian_barang FROM Barang"),
              std::vector<std::vector<std::string>>{{"Kertas A4"}});
    EXPECT_EQ(query_sql(backup, "SELECT nm_rekanan FROM Rekanan"),
              std::vector<std::vector<std::string>>{{"CV Sumber"}});
}

// The file is removed while the server runs. The stop still announces the signal, but then it ends
// with 101, claims no finished backup and leaves no partial one.
TEST(MainStartup, MissingFixedFileAtStopIsFatal) {
    TestServer srv;
    ASSERT_TRUE(srv.running());
    fs::remove(srv.dir() / kFixedFile);
    EXPECT_EQ(srv.stop(), 101);
    std::string out = srv.stdout_text();
    EXPECT_NE(out.find("Shutdown signal diterima\n"), std::string::npos);
    EXPECT_EQ(out.find("Backup selesai"), std::string::npos);
    EXPECT_TRUE(backup_of(srv.dir()).empty());
}

// An existing Barang table with fewer columns must not stop the start, and nothing about it may
// appear on standard error.
TEST(MainStartup, StartsOnABarangTableWithoutTransactionColumn) {
    TestServer::Options o;
    std::string tmpl = (fs::temp_directory_path() / "kelmora-barang-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the final
    // name is in tmpl only after this call.
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    o.dir = tmpl;
    create_empty_file(o.dir / "app.db");
    exec_sql((o.dir / "app.db").string(),
             "CREATE TABLE Barang (id_barang TEXT PRIMARY KEY, uraian_barang TEXT)");
    {
        TestServer srv(o);
        ASSERT_TRUE(srv.running()) << srv.stderr_text();
        EXPECT_EQ(srv.api("GET", "/api/gtk").status, 200);
        EXPECT_EQ(srv.stop(), 0);
        EXPECT_EQ(srv.stderr_text(), "");
    }
    // Comes after the inner block, so the server has been destroyed before its directory is
    // removed.
    fs::remove_all(o.dir);
}

TEST(MainStartup, DatabaseStepsFailFatally) {
    {
        // Something other than a file at the fixed path.
        TestServer::Options o;
        std::string tmpl = (fs::temp_directory_path() / "kelmora-init-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(tmpl.data()));
        o.dir = tmpl;
        // Creates a directory under the very name of the database file, so the path exists but
        // cannot serve as a file.
        fs::create_directories(o.dir / kFixedFile);
        auto r = TestServer::run_to_exit(o);
        EXPECT_EQ(r.exit_code, 101);
        EXPECT_TRUE(r.err.starts_with("Gagal init database: ")) << r.err;
        // The creation line is printed only when the file was really made, so a failed preparation
        // must not show it.
        EXPECT_EQ(r.out.find("Database baru dibuat"), std::string::npos);
        fs::remove_all(o.dir);
    }
    {
        // A read-only database without the schema: the first create statement fails.
        TestServer::Options o;
        std::string tmpl = (fs::temp_directory_path() / "kelmora-ro-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(tmpl.data()));
        o.dir = tmpl;
        create_empty_file(o.dir / "ro.db");
        // The file exists, so connecting succeeds and the failure comes later, in the migration;
        // the expected message therefore differs from the connection errors in FatalErrors.
        o.env["DATABASE_URL"] = "sqlite://" + (o.dir / "ro.db").string() + "?mode=ro";
        auto r = TestServer::run_to_exit(o);
        EXPECT_EQ(r.exit_code, 101);
        EXPECT_TRUE(r.err.starts_with("Gagal menjalankan migrasi: error returned from database: "))
            << r.err;
        fs::remove_all(o.dir);
    }
}
