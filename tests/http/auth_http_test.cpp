/*
 * Drives the login and the user account routes over HTTP and compares statuses, headers and
 * bodies, mostly with exact texts. Each test starts its own TestServer, so accounts made in one
 * are not seen by the next. The helpers build JSON bodies and take the token, or the id inside it,
 * out of an answer. Several tests also work on the server's database directly, to plant rows or
 * drop the table before a request, or to see afterwards what a request stored.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "auth/password.hpp"
#include "auth/password_pool.hpp"
#include "auth_token_util.hpp"
#include "test_server.hpp"

namespace kelmora::test {
namespace {

// The JSON routes answer 415 to a body sent without this header, so requests that mean to get past
// that step must carry it.
const Headers kJsonType = {{"Content-Type", "application/json"}};

// Going through the serializer escapes quotes and control characters, so names and passwords
// arrive exactly as the test gives them, trailing blanks included.
std::string login_body(const std::string& user, const std::string& password) {
    return boost::json::serialize(boost::json::object{{"username", user}, {"password", password}});
}

HttpResponse login(TestServer& srv, const std::string& user, const std::string& password) {
    return srv.request("POST", "/login", login_body(user, password), kJsonType);
}

// A refused login has null as its "data", on which at() throws. Check the status first, or a
// refusal shows up as an exception instead of a readable mismatch.
std::string token_of(const HttpResponse& r) {
    return std::string(boost::json::parse(r.body).at("data").at("token").as_string());
}

// The subject is the account's id and not its user name: "1" for the administrator, the generated
// id for a created account.
std::string sub_of(const std::string& token) {
    return std::string(boost::json::parse(token_payload(token)).at("sub").as_string());
}

// The server requires "id" but does not store it; it makes its own, so the value passed here
// matters only as a field that must be present.
std::string user_body(const std::string& id, const std::string& username,
                      const std::string& password, const std::string& level = "staff",
                      const std::string& nama = "Nama") {
    return boost::json::serialize(boost::json::object{{"id", id},
                                                      {"username", username},
                                                      {"password", password},
                                                      {"level", level},
                                                      {"nama", nama}});
}

// Whole seconds since the epoch, the unit of the token's "exp", so the two can be compared
// directly.
std::int64_t now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Gives the count as text, as query_sql returns its cells. The administrator is counted too, so
// "1" means that no account was added.
std::string count_users(const TestServer& srv) {
    return query_sql(srv.db_path(), "SELECT count(*) FROM User").at(0).at(0);
}

// The "success" field says 403 in all three refusals, while the HTTP status is 401 for wrong
// credentials and 500 for the other two. The tests therefore compare status and body separately.
constexpr const char* kWrongCredentials =
    R"({"success":403,"message":"Username atau password salah","data":null})";
constexpr const char* kVerifyError =
    R"({"success":403,"message":"Verify password error","data":null})";
constexpr const char* kDatabaseError = R"({"success":403,"message":"Database error","data":null})";

TEST(AuthLogin, AdministratorGetsATokenForId1) {
    TestServer srv;
    auto r = login(srv, "admin", kAdminPassword);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // regex_match must cover the whole body, so an extra key or another key order fails. Only the
    // token is left open, since its text is not known beforehand.
    EXPECT_TRUE(std::regex_match(
        r.body, std::regex(R"(\{"success":200,"message":"Success","data":\{"token":"[^"]+"\}\})")))
        << r.body;

    const std::string token = token_of(r);
    auto payload = boost::json::parse(token_payload(token)).as_object();
    EXPECT_EQ(payload.at("sub").as_string(), "1");
    const auto exp = payload.at("exp").to_number<std::int64_t>();
    // The token lasts one day: 24 * 60 * 60 = 86400 seconds. The clock is read here after the
    // answer came, so a few seconds of tolerance absorb the time the request took.
    EXPECT_NEAR(static_cast<double>(exp), static_cast<double>(now_seconds() + 86'400), 5.0);

    // Shows that the access check accepts the token, which a well-formed payload alone would not
    // prove.
    auto users = srv.request("GET", "/api/users", "", {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(users.status, 200);
}

// An unknown name and a wrong password must look the same in status, body and headers, so that the
// answer does not tell whether an account exists.
TEST(AuthLogin, UnknownUserAndWrongPasswordAnswerAlike) {
    TestServer srv;
    struct Case {
        std::string user, password;
    };
    // Besides the plain mistakes, these pin down that nothing is trimmed or folded: "Admin" is not
    // "admin", and one blank after the name or the password makes it a different one.
    const std::vector<Case> cases = {
        {"nobody", kAdminPassword},
        {"admin", "wrong"},
        {"Admin", kAdminPassword},
        {"admin ", kAdminPassword},
        {"admin", ""},
        {"admin", std::string(kAdminPassword) + " "},
        {"", ""},
    };
    // Takes the headers by value, so the caller's answer keeps its own. The date has to go because
    // two answers a second apart would differ in it.
    auto without_date = [](Headers h) {
        std::erase_if(h, [](const auto& kv) { return kv.first == "Date" || kv.first == "date"; });
        return h;
    };
    // The first case is sent once more in the loop, so it is also compared with an earlier answer
    // to the same request.
    const auto first = login(srv, cases[0].user, cases[0].password);
    for (const auto& c : cases) {
        auto r = login(srv, c.user, c.password);
        EXPECT_EQ(r.status, 401) << c.user << " / " << c.password;
        EXPECT_EQ(r.body, kWrongCredentials);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(without_date(r.headers), without_date(first.headers));
    }
}

TEST(AuthLogin, StoredHashForms) {
    TestServer srv;
    const std::string admin_hash = kAdminHash;
    // Replaces the first three characters, the dollar sign and the version, and keeps cost, salt
    // and digest: "$2b$..." becomes "$2a$...". The same password must then still match.
    auto versioned = [&](const char* v) { return "$" + std::string(v) + admin_hash.substr(3); };
    // Written by SQL because the create route hashes whatever password it gets and could not store
    // these texts. A bcrypt hash has 60 characters, so "long" has 61 and "short" 59. "cost3" has
    // its cost digits replaced by 03, below bcrypt's minimum of 4, and "blob" holds a byte string
    // where text is expected.
    exec_sql(srv.db_path(), "INSERT INTO User VALUES ('u2a','u2a','" + versioned("2a") +
                                "','x','x');"
                                "INSERT INTO User VALUES ('u2x','u2x','" +
                                versioned("2x") +
                                "','x','x');"
                                "INSERT INTO User VALUES ('u2y','u2y','" +
                                versioned("2y") +
                                "','x','x');"
                                "INSERT INTO User VALUES ('word','word','secret','x','x');"
                                "INSERT INTO User VALUES ('long','long','" +
                                admin_hash +
                                "W','x','x');"
                                "INSERT INTO User VALUES ('short','short','" +
                                admin_hash.substr(0, 59) +
                                "','x','x');"
                                "INSERT INTO User VALUES ('cost3','cost3','" +
                                "$2b$03" + admin_hash.substr(6) +
                                "','x','x');"
                                "INSERT INTO User VALUES ('empty','empty','','x','x');"
                                "INSERT INTO User VALUES ('blob','blob',X'41','x','x');");
    struct Case {
        std::string user;
        int status;
        const char* body;  // nullptr: a token
    };
    // A text that is not a usable hash is answered as a failed verification, an error of its own
    // and not a wrong password. The blob gets the database error instead, so the two kinds of
    // broken row stay distinguishable.
    const std::vector<Case> cases = {
        {"u2a", 200, nullptr},        {"u2x", 200, nullptr},        {"u2y", 200, nullptr},
        {"word", 500, kVerifyError},  {"long", 500, kVerifyError},  {"short", 500, kVerifyError},
        {"cost3", 500, kVerifyError}, {"empty", 500, kVerifyError}, {"blob", 500, kDatabaseError},
    };
    for (const auto& c : cases) {
        auto r = login(srv, c.user, kAdminPassword);
        EXPECT_EQ(r.status, c.status) << c.user << ": " << r.body;
        EXPECT_EQ(r.header("Content-Type"), "application/json") << c.user;
        if (c.body) {
            EXPECT_EQ(r.body, c.body) << c.user;
        } else {
            // The planted rows use the same word for id and user name, so the token's subject can
            // be compared with the user name.
            EXPECT_EQ(sub_of(token_of(r)), c.user);
        }
    }
}

TEST(AuthLogin, ATableThatCannotBeReadIsADatabaseError) {
    TestServer srv;
    // The table goes while the server is running, so the failure appears in the login's own query
    // and not at startup.
    exec_sql(srv.db_path(), "DROP TABLE User");
    auto r = login(srv, "admin", kAdminPassword);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, kDatabaseError);

    // The login hides the cause behind a fixed JSON text, while the list passes on SQLite's
    // message as plain text. Getting 500 here and not 401 also shows that the access check accepts
    // the token without the User table.
    auto list = srv.api("GET", "/api/users");
    EXPECT_EQ(list.status, 500);
    EXPECT_EQ(list.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(list.body,
              "Database error: error returned from database: (code: 1) no such table: User");
}

TEST(AuthLogin, RefusedBodiesNeverReachTheLogin) {
    TestServer srv;
    struct Case {
        std::string body;
        Headers headers;
        int status;
        std::string prefix;
    };
    // One case for each step of reading the body: JSON of the wrong shape is 422, text that is no
    // JSON is 400, and a missing content type is 415 even though the body itself is a valid login.
    const std::vector<Case> cases = {
        {R"({"username":"admin"})", kJsonType, 422,
         "Failed to deserialize the JSON body into the target type: "},
        {R"({"username":1,"password":"admin-password"})", kJsonType, 422,
         "Failed to deserialize the JSON body into the target type: "},
        {"admin admin-password", kJsonType, 400, "Failed to parse the request body as JSON: "},
        {login_body("admin", kAdminPassword),
         {},
         415,
         "Expected request with `Content-Type: application/json`"},
    };
    for (const auto& c : cases) {
        auto r = srv.request("POST", "/login", c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << c.body;
        // Only the start is fixed, because the 422 and 400 texts go on with details of the
        // particular mistake.
        EXPECT_TRUE(r.body.starts_with(c.prefix)) << r.body;
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    }
    // The array form and undeclared keys are read like the object.
    EXPECT_EQ(srv.request("POST", "/login", R"(["admin","admin-password"])", kJsonType).status,
              200);
    EXPECT_EQ(
        srv.request("POST", "/login",
                    R"({"password":"admin-password","extra":[1],"username":"admin"})", kJsonType)
            .status,
        200);
}

TEST(AuthLogin, OtherMethodsGet405WithoutAccessCheck) {
    TestServer srv;
    for (const char* method : {"GET", "PUT", "DELETE"}) {
        auto r = srv.request(method, "/login");
        EXPECT_EQ(r.status, 405) << method;
        // The list route names HEAD next to GET in its Allow header; the login has no GET, so POST
        // stands alone.
        EXPECT_EQ(r.header("Allow"), "POST") << method;
    }
}

// Logins at the real cost queue for the password threads while other requests go on. A login
// holds a password thread for a whole check, so until three checks' time has passed, at most
// twice as many logins as the server checks at once can have answered. Three times as many
// (64 at least) are sent; then a few reads go one after another, and must all be answered
// before more logins are. On the connection threads instead, each read would wait for the
// checks queued on its own thread and on the one that accepts connections.
TEST(AuthLogin, ReadsAreAnsweredWhileLoginsWaitForThePasswordThreads) {
    TestServer::Options options;
    // Cost 12 is also what the create route stores. A cheaper hash would finish so fast that the
    // reads could not be seen overtaking the logins.
    options.env["ADMIN_PASSWORD_HASH"] = auth::hash_password(kAdminPassword, 12);
    TestServer srv(options);
    // The first read of a fresh server stays out of the count.
    ASSERT_EQ(srv.api("GET", "/api/rekeningbelanja").status, 200);

    const std::size_t at_once = auth::password_pool_threads();
    // With 4 password threads this gives max(64, 12) = 64 logins, with 30 threads 90. The count
    // stays above the 2 * at_once allowed at the end, so the final check can fail.
    const std::size_t logins = std::max<std::size_t>(64, 3 * at_once);
    constexpr int kReads = 4;
    std::atomic<int> answers{0};  // numbers the answers in the order they arrive
    std::atomic<std::size_t> sent{0};
    // Each client thread writes only its own element, and the vector is read after the joins, so
    // no lock is needed.
    std::vector<int> login_status(logins);
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < logins; ++i) {
        // The index is copied because the loop variable moves on. The rest is captured by
        // reference, which holds because all clients are joined before those variables go out of
        // scope.
        clients.emplace_back([&, i] {
            auto pending =
                srv.send("POST", "/login", login_body("admin", kAdminPassword), kJsonType);
            ++sent;
            sent.notify_all();
            // Two CPUs take several seconds for all of them.
            const auto r = pending.answer(120'000);
            ++answers;
            login_status[i] = r.status;
        });
    }
    // Starts the reads only when every login has been sent. wait(n) returns once the value differs
    // from n, so an increment between load and wait is not missed, and the loop goes on until the
    // last one.
    for (std::size_t n = sent.load(); n < logins; n = sent.load()) sent.wait(n);

    int last_read = 0;
    for (int i = 0; i < kReads; ++i) {
        const auto r = srv.api("GET", "/api/rekeningbelanja");
        // The reads take their numbers from the same counter as the logins, so the last one tells
        // how many answers of both kinds had arrived by then.
        last_read = ++answers;
        EXPECT_EQ(r.status, 200) << r.body;
    }
    for (auto& c : clients) c.join();

    // All logins must succeed in the end; refusing the surplus would be another way to keep reads
    // fast, and is not accepted.
    EXPECT_EQ(std::count(login_status.begin(), login_status.end(), 200),
              static_cast<std::ptrdiff_t>(logins));
    // Taking off the reads leaves the logins answered before the last read. With 2 password
    // threads and a last read numbered 7, that is 7 - 4 = 3, within the bound of 4.
    EXPECT_LE(static_cast<std::size_t>(last_read - kReads), 2 * at_once)
        << "logins answered before the last read";
}

TEST(AuthUsers, ListOnAFreshDatabaseHoldsTheAdministratorOnly) {
    TestServer srv;
    auto r = srv.api("GET", "/api/users");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // Comparing the whole body also shows that no password field is listed.
    EXPECT_EQ(r.body, R"([{"id":"1","username":"admin","level":"admin","nama":"Admin Kelmora"}])");
}

TEST(AuthUsers, CreatedAccountIsListedLastAndCanLogIn) {
    TestServer srv;
    // 80 bytes: only the first 72 count at login.
    const std::string password = std::string(70, 'p') + "\xC3\xA9" + "tail-80b";
    // The password is 70 + 2 + 8 = 80 bytes, and its two-byte character ends exactly at byte 72.
    // The id and the empty level are sent to see what becomes of them.
    auto r = srv.api("POST", "/api/users", user_body("my-own-id", "budi", password, "", "Budi S"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    std::smatch m;
    // The pattern is a random (version 4) UUID: the third group starts with 4, the fourth with 8,
    // 9, a or b. "my-own-id" cannot match it, so the sent id is shown to be replaced.
    ASSERT_TRUE(std::regex_match(
        r.body, m,
        std::regex(
            R"re(\{"id":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})",)re"
            R"re("username":"budi","level":"","nama":"Budi S"\})re")))
        << r.body;
    const std::string id = m[1];

    auto stored = query_sql(srv.db_path(), "SELECT id, password FROM User WHERE username = 'budi'");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0], id);
    EXPECT_EQ(stored[0][1].size(), 60u);
    EXPECT_TRUE(stored[0][1].starts_with("$2b$12$")) << stored[0][1];

    auto list = srv.api("GET", "/api/users");
    EXPECT_EQ(list.body, R"([{"id":"1","username":"admin","level":"admin","nama":"Admin Kelmora"},)"
                         R"({"id":")" +
                             id + R"(","username":"budi","level":"","nama":"Budi S"}])");
    EXPECT_EQ(list.body.find("password"), std::string::npos);
    EXPECT_EQ(list.body.find("$2b$"), std::string::npos);

    // Keeps the first 72 bytes and changes everything after them, which must still log in.
    auto ok = login(srv, "budi", password.substr(0, 72) + "anything else");
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(sub_of(token_of(ok)), id);
    // Differs from the real password only in byte 72, A8 instead of A9. The refusal shows that the
    // last counted byte does count.
    EXPECT_EQ(login(srv, "budi", password.substr(0, 70) + "\xC3\xA8").status, 401);
}

TEST(AuthUsers, SamePasswordGetsAFreshSaltEachTime) {
    TestServer srv;
    ASSERT_EQ(srv.api("POST", "/api/users", user_body("", "a", "same")).status, 200);
    ASSERT_EQ(srv.api("POST", "/api/users", user_body("", "b", "same")).status, 200);
    auto rows = query_sql(srv.db_path(), "SELECT password FROM User WHERE username IN ('a','b')");
    ASSERT_EQ(rows.size(), 2u);
    // The salt is part of the stored text, so equal passwords must give different rows. Equal ones
    // would mean a fixed or reused salt.
    EXPECT_NE(rows[0][0], rows[1][0]);
}

TEST(AuthUsers, DuplicateUserNameIsTheUniqueConstraintText) {
    TestServer srv;
    auto dup = srv.api("POST", "/api/users", user_body("x", "admin", "pw"));
    EXPECT_EQ(dup.status, 500);
    EXPECT_EQ(dup.header("Content-Type"), "text/plain; charset=utf-8");
    // 2067 is SQLite's extended code for a broken UNIQUE constraint; the plain code would be 19.
    EXPECT_EQ(dup.body,
              "Failed to insert user: error returned from database: (code: 2067) UNIQUE "
              "constraint failed: User.username");
    EXPECT_EQ(count_users(srv), "1");

    // User names are compared with their case, so "ADMIN" is new. The empty name is a name like
    // any other: accepted once, refused the second time. That leaves "admin", "ADMIN" and "",
    // three rows, and the repeated id "x" never clashes.
    EXPECT_EQ(srv.api("POST", "/api/users", user_body("x", "ADMIN", "pw")).status, 200);
    EXPECT_EQ(srv.api("POST", "/api/users", user_body("x", "", "pw")).status, 200);
    EXPECT_EQ(srv.api("POST", "/api/users", user_body("x", "", "pw")).status, 500);
    EXPECT_EQ(count_users(srv), "3");
}

TEST(AuthUsers, RefusedBodiesInsertNothing) {
    TestServer srv;
    // A missing id, a number where text is expected, and an array one element short. The id is
    // required even though its value is not used.
    const std::vector<std::string> bodies = {
        R"({"username":"u","password":"p","level":"l","nama":"n"})",
        R"({"id":"","username":"u","password":"p","level":1,"nama":"n"})",
        R"(["","u","p","l"])",
    };
    for (const auto& b : bodies) {
        auto r = srv.api("POST", "/api/users", b);
        EXPECT_EQ(r.status, 422) << b;
        EXPECT_TRUE(
            r.body.starts_with("Failed to deserialize the JSON body into the target type: "))
            << r.body;
    }
    EXPECT_EQ(count_users(srv), "1");
}

TEST(AuthUsers, GuardedByTheAccessCheck) {
    TestServer srv;
    const std::string good = "Bearer " + srv.token();
    struct Case {
        std::string method;
        std::string body;
        Headers headers;
        int status;
    };
    const Headers json_type = kJsonType;
    // Without a valid token the answer is 401 even for broken JSON or a method the route lacks, so
    // the check comes before both. "Bearer" must be spelled with its capital, and of two
    // Authorization headers the first decides, in either order.
    const std::vector<Case> cases = {
        {"GET", "", {}, 401},
        {"POST", user_body("", "n", "p"), json_type, 401},
        {"POST", "{not json", json_type, 401},
        {"DELETE", "", {}, 401},
        {"PUT", "", {}, 401},
        {"GET", "", {{"Authorization", "bearer " + srv.token()}}, 401},
        {"GET", "", {{"Authorization", "Bearer"}}, 401},
        {"GET", "", {{"Authorization", "Bearer x"}, {"Authorization", good}}, 401},
        {"GET", "", {{"Authorization", good}, {"Authorization", "Bearer x"}}, 200},
        {"POST", "{not json", {{"Authorization", good}, {"Content-Type", "application/json"}}, 400},
        {"DELETE", "", {{"Authorization", good}}, 405},
    };
    for (const auto& c : cases) {
        auto r = srv.request(c.method, "/api/users", c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.body;
        // The refusal is bare: no body, no content type and no challenge header.
        if (c.status == 401) {
            EXPECT_EQ(r.body, "");
            EXPECT_FALSE(r.has_header("Content-Type"));
            EXPECT_FALSE(r.has_header("WWW-Authenticate"));
        }
        if (c.status == 405) {
            EXPECT_EQ(r.header("Allow"), "GET,HEAD,POST");
        }
    }
    EXPECT_EQ(count_users(srv), "1");
}

}  // namespace
}  // namespace kelmora::test
