// Dispatch as a client sees it: routes, guards, 405 Allow lists, the trailing-slash 404, the
// static fallback, HEAD, and the cross-origin headers on every kind of answer.
#include <gtest/gtest.h>

#include <stdexcept>

#include "http/answers.hpp"
#include "http/app.hpp"
#include "http_support.hpp"

namespace kelmora::http {
namespace {

using testing::Client;
using testing::Reply;

// A whole header line, ready for Client. The guard compares the part after the colon, so the text
// here and in stand_in_guard must change together.
constexpr const char* kGoodAuth = "Authorization: Bearer good";

// Stand-in for the access check: 401, empty body, unless the test's token is present.
std::optional<Response> stand_in_guard(const Request& req) {
    // The pointer is tested before it is read, so a request without the header gets the same 401
    // as one with a wrong token. Returning nullopt means no answer from the guard, and the request
    // goes on.
    const std::string* auth = req.header("Authorization");
    if (auth && *auth == "Bearer good") return std::nullopt;
    return status_response(401);
}

// Builds a handler whose body names the route, the method and the raw id, so a test can tell which
// route ran: PUT /api/barang/7 gives "update PUT id=7", and a route without :id ends in "id=". The
// text is captured by value because the handler outlives this call. It lives in the closure, not
// in the coroutine frame, so the Handler must outlive its running task.
Handler answer(std::string text) {
    return [text](Request& req) -> Task {
        co_return text_response(200, text + " " + req.method + " id=" + req.raw_id);
    };
}

Router guarded_group() {
    Router r;
    r.get("/api/users", answer("list")).post("/api/users", answer("create"));
    r.get("/api/barang/:id", answer("get"));
    // Same path as the GET above but registered by a separate call. The 405 row for PATCH expects
    // "GET,HEAD,PUT,DELETE", so methods of one path are gathered across calls.
    r.put("/api/barang/:id", answer("update"));
    r.del("/api/barang/:id", answer("delete"));
    // Also matches /api/barang/:id, which was registered earlier. The "literal" row in the table
    // shows that the fixed path wins whatever the order of registration.
    r.get("/api/barang/new", answer("literal"));
    r.get("/api/transaksi/:id", answer("detail"));
    r.get("/api/plain", [](Request&) -> Task { co_return text_response(200, "plain"); });
    r.get("/api/file", [](Request&) -> Task {
        Response res;
        res.set("Content-Type", "text/html");
        res.body = "<p>file</p>";
        co_return res;
    });
    // On HEAD the body is empty while head_length still gives the 10 bytes that a GET would send.
    r.get("/api/sized", [](Request& req) -> Task {
        Response res = text_response(200, req.method == "HEAD" ? "" : "0123456789");
        res.head_length = 10;
        co_return res;
    });
    r.layer(stand_in_guard);
    return r;
}

// /login comes from a router without a guard and is merged beside the guarded group. The layer
// must stay with its own group: the table expects POST /login to work and GET /login to give 405,
// both without a token.
Router full_router() {
    Router root;
    root.merge(Router().post("/login", answer("login")));
    root.merge(guarded_group());
    return root;
}

class HttpDispatch : public ::testing::Test {
  protected:
    HttpDispatch()
        : router_(full_router()),
          fallback_([](Request& req) -> Task {
              // Status 404 with a telling body separates this fallback from the router's own 404,
              // whose body is empty. The path is echoed without its query, so /index.html?x=1
              // shows as /index.html.
              co_return text_response(404, "front end " + req.method + " " + req.path);
          }),
          srv_(make_app(router_, fallback_)) {}

    // Sends any method, despite its name, and opens a new Client for each request. Tests that need
    // several requests on one connection use Client directly.
    Reply get(std::string_view method, std::string_view target, bool auth) {
        Client c(srv_.port());
        std::vector<std::string> headers;
        if (auth) headers.push_back(kGoodAuth);
        return c.request(method, target, headers);
    }

    // Members are built in this order, and make_app takes the first two, so srv_ must stay last.
    // Destruction runs in reverse, so the server goes before the router and the fallback.
    Router router_;
    std::function<Task(Request&)> fallback_;
    testing::RunningServer srv_;
};

struct Case {
    const char* method;
    const char* target;
    bool auth;
    int status;
    const char* body;
    const char* allow;  // nullptr: no Allow header
};

TEST_F(HttpDispatch, DispatchTable) {
    // The rows fix an order of precedence: DELETE /api/users gives 401 without a token and 405
    // with one. HEAD appears in Allow wherever GET is registered. The id stays undecoded, as in
    // "a%20b". A pattern with an empty id counts as a trailing slash, so /api/transaksi/ gets the
    // empty 404 while /api/transaksi reaches the front end.
    const Case cases[] = {
        {"GET", "/api/users", true, 200, "list GET id=", nullptr},
        {"POST", "/api/users", true, 200, "create POST id=", nullptr},
        {"GET", "/api/users?page=2", true, 200, "list GET id=", nullptr},
        {"GET", "/api/users", false, 401, "", nullptr},
        // The guard stands in front of the 405.
        {"DELETE", "/api/users", false, 401, "", nullptr},
        {"DELETE", "/api/users", true, 405, "", "GET,HEAD,POST"},
        {"PATCH", "/api/barang/7", true, 405, "", "GET,HEAD,PUT,DELETE"},
        {"PUT", "/api/barang/7", true, 200, "update PUT id=7", nullptr},
        {"DELETE", "/api/barang/a%20b", true, 200, "delete DELETE id=a%20b", nullptr},
        {"GET", "/api/barang/new", true, 200, "literal GET id=", nullptr},
        {"GET", "/login", false, 405, "", "POST"},
        {"POST", "/login", false, 200, "login POST id=", nullptr},
        // A route but for one trailing "/": empty 404 for any method, no guard.
        {"GET", "/api/users/", false, 404, "", nullptr},
        {"POST", "/api/users/", false, 404, "", nullptr},
        {"GET", "/login/", false, 404, "", nullptr},
        {"GET", "/api/barang/x/", false, 404, "", nullptr},
        {"GET", "/api/barang/", false, 404, "", nullptr},
        {"DELETE", "/api/transaksi/", false, 404, "", nullptr},
        // Everything else goes to the front end, also below /api/ and without a token.
        {"GET", "/api/transaksi", false, 404, "front end GET /api/transaksi", nullptr},
        {"GET", "/API/USERS", false, 404, "front end GET /API/USERS", nullptr},
        {"GET", "/api/unknown", false, 404, "front end GET /api/unknown", nullptr},
        {"POST", "/api/unknown", false, 404, "front end POST /api/unknown", nullptr},
        {"GET", "/api/users//", false, 404, "front end GET /api/users//", nullptr},
        {"GET", "/api/barang/x/y", false, 404, "front end GET /api/barang/x/y", nullptr},
        {"GET", "/", false, 404, "front end GET /", nullptr},
        {"GET", "/index.html?x=1", false, 404, "front end GET /index.html", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        Reply r = get(c.method, c.target, c.auth);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        if (c.allow) {
            EXPECT_EQ(r.header("Allow"), c.allow);
        } else {
            EXPECT_FALSE(r.header("Allow"));
        }
    }
}

TEST_F(HttpDispatch, HeadAnswersLikeGetWithoutBody) {
    for (const char* target : {"/api/plain", "/api/file"}) {
        SCOPED_TRACE(target);
        Client c(srv_.port());
        Reply got = c.request("GET", target, {kGoodAuth});
        Reply head = c.request("HEAD", target, {kGoodAuth});
        // The next answer on the same connection parses cleanly only if HEAD sent no body.
        Reply again = c.request("GET", target, {kGoodAuth});
        EXPECT_EQ(head.status, got.status);
        // All headers are compared, so Content-Length must match the GET although no body follows.
        EXPECT_EQ(head.headers, got.headers);
        EXPECT_EQ(again.body, got.body);
        // Rules out a match in which both answers merely declare an empty body.
        EXPECT_NE(got.header("Content-Length"), "0");
    }
    // The handler ran with the method as sent.
    Client c(srv_.port());
    // Both requests go out before a reply is read, so the first reply belongs to the HEAD. "list
    // HEAD id=" has 13 characters and "list GET id=" has 12, so a length of 13 proves that the
    // handler saw HEAD.
    c.send_request("HEAD", "/api/users", {kGoodAuth});
    c.send_request("GET", "/api/users", {kGoodAuth});
    EXPECT_EQ(c.read_reply(true).header("Content-Length"),
              std::to_string(std::string("list HEAD id=").size()));
}

TEST_F(HttpDispatch, HeadUsesTheDeclaredLengthOfAFileAnswer) {
    // The handler leaves the body empty on HEAD, so the 10 can come only from head_length.
    Reply r = get("HEAD", "/api/sized", true);
    EXPECT_EQ(r.header("Content-Length"), "10");
}

// No token is sent, yet guarded, unknown and trailing-slash paths all give 200, so OPTIONS must be
// answered ahead of the guard, the routes and the fallback.
TEST_F(HttpDispatch, OptionsIsAnsweredAtOnceOnAnyPath) {
    for (const char* target : {"/api/users", "/login", "/api/unknown", "/", "/api/users/"}) {
        SCOPED_TRACE(target);
        Reply r = get("OPTIONS", target, false);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "*");
        EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "*");
        EXPECT_EQ(r.header("vary"),
                  "origin, access-control-request-method, access-control-request-headers");
        EXPECT_FALSE(r.header("Access-Control-Expose-Headers"));
        EXPECT_FALSE(r.header("Access-Control-Allow-Credentials"));
        EXPECT_FALSE(r.header("Access-Control-Max-Age"));
        EXPECT_EQ(r.header("Content-Length"), "0");
    }
}

// The counterpart of the OPTIONS test: Expose-Headers is present and Allow-Methods absent, while
// vary is the same. Errors are covered too, since a page on another origin could not read them
// without these headers.
TEST_F(HttpDispatch, EveryOtherAnswerCarriesTheCrossOriginHeaders) {
    const std::pair<const char*, bool> requests[] = {
        {"/api/users", true},     // 200
        {"/api/users", false},    // 401
        {"/api/users/", false},   // 404 of the trailing "/"
        {"/login", false},        // 405
        {"/api/unknown", false},  // front end
    };
    for (const auto& [target, auth] : requests) {
        SCOPED_TRACE(target);
        Reply r = get("GET", target, auth);
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(r.header("Access-Control-Expose-Headers"), "*");
        EXPECT_EQ(r.header("vary"),
                  "origin, access-control-request-method, access-control-request-headers");
        EXPECT_FALSE(r.header("Access-Control-Allow-Methods"));
    }
}

TEST(HttpRouter, RegisteringOneMethodTwiceIsRefused) {
    Router r;
    r.get("/api/x", answer("a")).post("/api/x", answer("b"));
    EXPECT_THROW(r.get("/api/x", answer("c")), std::logic_error);
    // The refused call must leave the router usable: another method on the same path is still
    // accepted.
    EXPECT_NO_THROW(r.put("/api/x", answer("d")));
}

}  // namespace
}  // namespace kelmora::http
