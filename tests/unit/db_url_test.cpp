/*
 * Checks how a database URL becomes open options, and what the pool and the startup functions then
 * do with them. parse_database_url gives a filename, a uri flag and a create flag, or a
 * configuration error; DbPool::open takes those options and reports SQLite's own failures. The
 * startup tests change the working directory and capture stdout, which belong to the whole
 * process, so they put both back before an assertion can leave the test. connect_db may end the
 * process, so it runs in death test children.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/console.hpp"
#include "app/startup.hpp"
#include "db/url.hpp"
#include "db_support.hpp"

namespace kelmora::db {
namespace {

using test::DbTempDir;

struct UrlCase {
    const char* url;
    // Expected name. Without a query it is the decoded plain path; with one it is a "file:" name
    // whose path keeps its escapes, because SQLite decodes URI filenames itself. In
    // a%3Fb%23c%20d.db a decoded %3F would start the query too early.
    const char* filename;
    bool uri;
    // Of the modes in the table, only rwc sets this; ro, rw and a URL without a mode leave it
    // false.
    bool create;
};

TEST(DbUrl, ReadsPrefixesPathsAndQueries) {
    const UrlCase cases[] = {
        {"sqlite://data/k.db", "data/k.db", false, false},
        {"sqlite:data/k.db", "data/k.db", false, false},
        {"data/k.db", "data/k.db", false, false},
        {"sqlite:///srv/k.db", "/srv/k.db", false, false},
        {"sqlite://C:/Kelmora/database/kelmora.db", "C:/Kelmora/database/kelmora.db", false, false},
        {"sqlite://my%20data%2Fk.db", "my data/k.db", false, false},
        {"sqlite://100%25.db", "100%.db", false, false},
        {"sqlite://bad%zz.db", "bad%zz.db", false, false},
        {"", "", false, false},
        {"sqlite:///srv/k.db?mode=rwc", "file:///srv/k.db?mode=rwc", true, true},
        {"sqlite://k.db?mode=ro&cache=shared&immutable=1&vfs=unix",
         "file:k.db?mode=ro&cache=shared&immutable=1&vfs=unix", true, false},
        {"sqlite://a%3Fb%23c%20d.db?mode=rw", "file:a%3Fb%23c%20d.db?mode=rw", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto opts = parse_database_url(c.url);
        // Stops at the first URL that fails to parse, since the lines below dereference the
        // result.
        ASSERT_TRUE(opts) << opts.error().text;
        EXPECT_EQ(opts->filename, c.filename);
        EXPECT_EQ(opts->uri, c.uri);
        EXPECT_EQ(opts->create, c.create);
    }
}

TEST(DbUrl, RefusesOtherQueryKeys) {
    // The second URL shows that a valid key in front does not excuse an unknown one, the third
    // that in-memory URLs have their keys checked too.
    for (const char* url : {"sqlite://k.db?journal_mode=WAL", "sqlite://k.db?mode=rwc&foo=1",
                            "sqlite::memory:?password=x"}) {
        SCOPED_TRACE(url);
        auto opts = parse_database_url(url);
        ASSERT_FALSE(opts);
        EXPECT_EQ(opts.error().kind, ErrorKind::Configuration);
    }
    // The message names the key alone, foo, and not its value.
    EXPECT_EQ(parse_database_url("sqlite://k.db?foo=1").error().text,
              "error with configuration: unknown query parameter `foo` while parsing "
              "connection URL");
}

// Every form of an in-memory database gives the pool one database that all its connections
// see, whatever cache the URL asks for; no file is made for it.
TEST(DbUrl, MemoryDatabaseIsSharedByThePoolsConnections) {
    auto a = parse_database_url("sqlite::memory:");
    auto b = parse_database_url("sqlite://:memory:");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->uri);
    EXPECT_NE(a->filename, b->filename);  // two pools, two databases

    DbTempDir dir;
    // A real path in the scratch directory, so that a mode=memory URL which wrongly made a file
    // would be caught at the end of the loop.
    const std::string named = "sqlite://" + dir.file("mem.db");
    for (const std::string& url :
         {std::string("sqlite::memory:"), std::string("sqlite::memory:?cache=private"),
          named + "?mode=memory", named + "?mode=memory&cache=private"}) {
        SCOPED_TRACE(url);
        auto options = parse_database_url(url);
        ASSERT_TRUE(options) << options.error().text;
        auto pool = DbPool::open(std::move(options).value());
        ASSERT_TRUE(pool) << pool.error().text;
        auto& p = *pool.value();
        // exec gives back an error when the statement fails, so a false result means the table was
        // made.
        ASSERT_FALSE(test::exec(p, "CREATE TABLE t (x TEXT)"));

        // Hold one connection so that the next job needs a second one.
        test::DbSignals sig;
        // Written by the job before it signals "held" and compared only after the join, so the two
        // threads never touch it at once.
        sqlite3* held = nullptr;
        // The job keeps its connection until the gate opens, so it is submitted from another
        // thread and this one stays free to run the second job.
        std::thread holder([&] {
            p.submit_blocking([&](Connection& c) {
                held = c.handle();
                sig.bump("held");
                sig.wait_gate("release");
            });
        });
        // Without this wait the second job could run first and get the same connection.
        sig.wait_for("held", 1);
        sqlite3* other = nullptr;
        auto rows = p.run_blocking([&](Connection& c) {
            other = c.handle();
            // With a private database per connection this one would see an empty schema; the
            // single row is table t, made through the pool earlier.
            return c.fetch_set("SELECT name FROM sqlite_master");
        });
        // The gate is opened and the thread joined before any ASSERT, because a failed ASSERT
        // returns and destroying a joinable std::thread terminates the process.
        sig.open("release");
        holder.join();
        ASSERT_TRUE(rows) << rows.error().text;
        EXPECT_NE(held, other);
        EXPECT_EQ(rows->size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(dir.file("mem.db")));
    }
}

TEST(DbUrl, MissingFileFailsUnlessModeAsksToCreateIt) {
    DbTempDir dir;
    const std::string file = dir.file("new.db");

    auto plain = DbPool::open(parse_database_url("sqlite://" + file).value());
    ASSERT_FALSE(plain);
    // 14 is SQLITE_CANTOPEN.
    EXPECT_EQ(plain.error().code, 14);
    EXPECT_EQ(plain.error().text,
              "error returned from database: (code: 14) unable to open database file");
    EXPECT_FALSE(std::filesystem::exists(file));

    auto created = DbPool::open(parse_database_url("sqlite://" + file + "?mode=rwc").value());
    ASSERT_TRUE(created) << created.error().text;
    EXPECT_TRUE(std::filesystem::exists(file));
    created.value()->close();

    // Now that it exists, the plain URL opens it.
    EXPECT_TRUE(DbPool::open(parse_database_url("sqlite:" + file).value()));
}

TEST(DbUrl, ReadOnlyModeRefusesWrites) {
    DbTempDir dir;
    const std::string file = dir.file("ro.db");
    // Makes the file first, as mode=ro does not create one.
    test::open_file_pool(file)->close();
    auto pool = DbPool::open(parse_database_url("sqlite://" + file + "?mode=ro").value());
    // Opening succeeds; the refusal comes only with the first write, as code 8, SQLITE_READONLY.
    ASSERT_TRUE(pool) << pool.error().text;
    auto err = test::exec(*pool.value(), "CREATE TABLE t (x TEXT)");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text,
              "error returned from database: (code: 8) attempt to write a readonly database");
}

TEST(DbUrl, FixedDatabaseFile) {
    EXPECT_EQ(fixed_database_file(), "C:/Kelmora/database/kelmora.db");
}

// init_db works relative to the working directory; run it in a scratch one.
TEST(DbUrl, InitDbCreatesTheFixedFileAndSaysSoOnce) {
    DbTempDir dir;
    const auto before = std::filesystem::current_path();
    // On a POSIX system "C:/Kelmora" has no leading slash and so is a relative path, which lands
    // inside the scratch directory.
    std::filesystem::current_path(dir.path());
    // Console lines go out on the console's own thread: wait for them before a capture begins
    // and before it ends.
    EXPECT_TRUE(console().drain(std::chrono::seconds(10)));
    testing::internal::CaptureStdout();
    auto first = init_db();
    EXPECT_TRUE(console().drain(std::chrono::seconds(10)));
    const std::string first_out = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    auto second = init_db();
    EXPECT_TRUE(console().drain(std::chrono::seconds(10)));
    const std::string second_out = testing::internal::GetCapturedStdout();
    // Must be asked before the old directory is restored, since the path is relative.
    const bool exists = std::filesystem::is_regular_file("C:/Kelmora/database/kelmora.db");
    // Restored ahead of the ASSERTs: an early return would leave later tests in a directory that
    // is about to be deleted.
    std::filesystem::current_path(before);

    ASSERT_TRUE(first) << first.error().text;
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_EQ(first_out, "Database baru dibuat\n");
    // The second call finds the file in place, so it succeeds without the message.
    EXPECT_EQ(second_out, "");
    EXPECT_TRUE(exists);
}

TEST(DbUrl, InitDbFailsOnADirectoryAtThePath) {
    DbTempDir dir;
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // Makes a directory under the database file's own name, so the path exists but cannot be
    // opened as a database.
    std::filesystem::create_directories("C:/Kelmora/database/kelmora.db");
    testing::internal::CaptureStdout();
    auto result = init_db();
    EXPECT_TRUE(console().drain(std::chrono::seconds(10)));
    const std::string out = testing::internal::GetCapturedStdout();
    std::filesystem::current_path(before);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Database);
    EXPECT_EQ(out, "");
}

// connect_db ends the process; run it in a child inside a directory without a .env. The child
// makes its own temporary directory and ends without destructors, so it removes the directory
// itself: before a connect that is to fail (it ends the process), after one that succeeds.
void connect_in(const std::filesystem::path& dir, const char* url, bool succeeds = false) {
    std::filesystem::current_path(dir);
    if (url)
        ::setenv("DATABASE_URL", url, 1);
    else
        ::unsetenv("DATABASE_URL");
    std::error_code ec;
    if (!succeeds) std::filesystem::remove_all(dir, ec);
    connect_db();
    std::filesystem::remove_all(dir, ec);
    // Reached only if connect_db returns; status 0 tells success from the 101 of a failed connect.
    std::exit(0);
}

TEST(DbUrlDeathTest, ConnectDbFailures) {
    // This style starts the test binary again and runs the test from its beginning in the child,
    // which is why the child has a DbTempDir of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DbTempDir dir;
    const std::string missing = "sqlite://" + dir.file("missing.db");
    EXPECT_EXIT(connect_in(dir.path(), missing.c_str()), testing::ExitedWithCode(101),
                "Failed to connect to DB.*unable to open database file");
    EXPECT_EXIT(connect_in(dir.path(), "sqlite://x.db?foo=1"), testing::ExitedWithCode(101),
                "Failed to connect to DB.*unknown query parameter `foo`");
    EXPECT_EXIT(connect_in(dir.path(), nullptr), testing::ExitedWithCode(101),
                "DATABASE_URL must be set");
    const std::string created = "sqlite://" + dir.file("made.db") + "?mode=rwc";
    EXPECT_EXIT(connect_in(dir.path(), created.c_str(), true), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelmora::db
