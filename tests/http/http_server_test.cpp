// The server itself: keep-alive, the body stream and its limit, and the graceful stop.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <future>

#include "http/answers.hpp"
#include "http_support.hpp"
#include "static_support.hpp"
#include "test_server.hpp"

namespace kelmora::http {
namespace {

using std::chrono::milliseconds;
using testing::Client;
using testing::Reply;
using testing::RunningServer;
constexpr auto kPatience = milliseconds(5000);  // far beyond every bound below

// Reads the whole body and tells what it saw: "<bytes> end", "<bytes> limit" or "error".
Task count_body(Request& req) {
    // Counts only the bytes handed over, so the number in a "limit" answer depends on how much
    // came through before the limit struck. It is 0 when the declared length alone was refused.
    std::size_t total = 0;
    for (;;) {
        BodyChunk c = co_await req.body->next();
        switch (c.status) {
            case BodyChunk::Status::Data:
                total += c.data.size();
                break;
            case BodyChunk::Status::End:
                co_return text_response(200, std::to_string(total) + " end");
            case BodyChunk::Status::LimitExceeded:
                co_return text_response(413, std::to_string(total) + " limit");
            case BodyChunk::Status::Error:
                co_return text_response(400, "error");
        }
    }
}

// Writes the request head back as the application received it, which lets a test compare it as one
// string. Only "/count" reads the body; on other paths it is left unread, and some tests rely on
// that.
Task echo_app(Request& req) {
    if (req.path == "/count") co_return co_await count_body(req);
    std::string seen = req.method + " " + req.target + " path=" + req.path + " query=" + req.query;
    for (const auto& h : req.headers) seen += "|" + h.name + ":" + h.value;
    co_return text_response(200, seen);
}

TEST(HttpServer, PassesTheRequestHeadAsSent) {
    RunningServer srv(echo_app);
    Client c(srv.port());
    // The escaped slash and blank must reach the application undecoded, in the target as well as
    // in path and query.
    Reply r = c.request("GET", "/a%2Fb/c?x=1&y=%20", {"X-One: 1", "x-two: 2", "X-One: 3"});
    EXPECT_EQ(r.status, 200);
    // Fields of one name keep their order among themselves.
    EXPECT_EQ(r.body,
              "GET /a%2Fb/c?x=1&y=%20 path=/a%2Fb/c query=x=1&y=%20|Host:test|X-One:1|X-One:3|"
              "x-two:2");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    // The server adds neither of these two headers on its own.
    EXPECT_FALSE(r.header("Server"));
    EXPECT_FALSE(r.header("Date"));
}

TEST(HttpServer, AbsoluteFormTargetsAreTakenByTheirPath) {
    RunningServer srv(echo_app);
    Client c(srv.port());
    struct Case {
        std::string target;
        std::string path_and_query;  // as the app sees them
    };
    const Case cases[] = {
        {"http://127.0.0.1:7000/api/users", "path=/api/users query="},
        {"HTTP://example.org/a%2Fb/c?x=1&y=/z", "path=/a%2Fb/c query=x=1&y=/z"},
        {"https://h", "path=/ query="},
        {"http://h?q=1", "path=/ query=q=1"},
        {"http://h//double", "path=//double query="},
        {"ftp://h/x", "path=ftp://h/x query="},
        {"/http://h/x", "path=/http://h/x query="},
    };
    for (const Case& k : cases) {
        Reply r = c.request("GET", k.target);
        EXPECT_EQ(r.status, 200);
        // The target itself stays as sent; only path and query are derived from it. The closing
        // bar is where the headers begin, so a query with anything extra at its end would not
        // match.
        EXPECT_TRUE(r.body.starts_with("GET " + k.target + " " + k.path_and_query + "|")) << r.body;
    }
}

TEST(HttpServer, KeepsTheConnectionAliveAcrossRequests) {
    RunningServer srv(echo_app);
    Client c(srv.port());
    for (int i = 0; i < 3; ++i) {
        Reply r = c.request("GET", "/n" + std::to_string(i));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body.substr(0, 7), "GET /n" + std::to_string(i));
    }
    // A body the app never read is skipped, and the next request follows on the same
    // connection.
    c.send_request("POST", "/ignored", {}, std::string(100000, 'x'));
    // If the unread 100000 bytes were not skipped, the server would take them for the head of the
    // next request, and the one to "/after" would fail.
    EXPECT_EQ(c.read_reply().status, 200);
    EXPECT_EQ(c.request("GET", "/after").body.substr(0, 10), "GET /after");
    // Two requests sent at once are answered in order.
    c.send_request("GET", "/p1");
    c.send_request("GET", "/p2");
    // Both requests may already lie in the server's buffer when the first is answered, so bytes
    // read beyond the first head must be kept for the second.
    EXPECT_EQ(c.read_reply().body.substr(0, 7), "GET /p1");
    EXPECT_EQ(c.read_reply().body.substr(0, 7), "GET /p2");
}

TEST(HttpServer, ClosesWhenTheClientAsks) {
    RunningServer srv(echo_app);
    Client c(srv.port());
    Reply r = c.request("GET", "/bye", {"Connection: close"});
    EXPECT_EQ(r.status, 200);
    // The close must be announced in the answer and then also carried out.
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(c.closed_by_server());
}

TEST(HttpServer, BodyStreamCountsAgainstTheLimit) {
    // More than the server reads past the limit before it gives up on the body.
    constexpr std::size_t kReadAhead = 1 << 20;
    RunningServer srv(echo_app);
    struct Sized {
        std::size_t size;
        int status;
        std::string body;
    };
    // A body of exactly the limit still passes, and one byte more is refused. The refused cases
    // name only "limit", because the byte count before that word is not fixed.
    const Sized cases[] = {
        {0, 200, "0 end"},
        {1, 200, "1 end"},
        {kBodyLimit, 200, std::to_string(kBodyLimit) + " end"},
        {kBodyLimit + 1, 413, "limit"},
        {3 * kBodyLimit, 413, "limit"},
    };
    for (const auto& s : cases) {
        SCOPED_TRACE(s.size);
        Client c(srv.port());
        Reply r = c.request("POST", "/count", {}, std::string(s.size, 'a'));
        EXPECT_EQ(r.status, s.status);
        EXPECT_NE(r.body.find(s.body), std::string::npos) << r.body;
        // Only the body that goes beyond the read-ahead is held to a close. For the one just a
        // byte over, the test leaves open what becomes of the connection.
        if (s.size > kBodyLimit + kReadAhead) {
            // What stays unread cannot be skipped safely: the connection ends.
            EXPECT_EQ(r.header("Connection"), "close");
            EXPECT_TRUE(c.closed_by_server());
        }
    }
}

TEST(HttpServer, ChunkedBodiesAreCountedToo) {
    RunningServer srv(echo_app);
    // Cuts the body into chunks of 100000 bytes with a shorter last one: 250000 gives 100000,
    // 100000 and 50000. Sizes are written in hexadecimal, so a full chunk starts with "186a0". The
    // chunk of size 0 ends the body.
    auto chunked = [](std::size_t total) {
        std::string out;
        const std::size_t piece = 100000;
        for (std::size_t sent = 0; sent < total; sent += piece) {
            std::size_t n = std::min(piece, total - sent);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            out += size + std::string(n, 'b') + "\r\n";
        }
        return out + "0\r\n\r\n";
    };
    Client c(srv.port());
    c.send_request("POST", "/count", {"Transfer-Encoding: chunked"}, chunked(kBodyLimit), false);
    Reply ok = c.read_reply();
    EXPECT_EQ(ok.body, std::to_string(kBodyLimit) + " end");
    // Goes over the same connection as the first body, so that one must have been read up to its
    // very end, including the closing chunk.
    c.send_request("POST", "/count", {"Transfer-Encoding: chunked"}, chunked(kBodyLimit + 1),
                   false);
    EXPECT_EQ(c.read_reply().status, 413);
}

TEST(HttpServer, ChunkFramingIsBounded) {
    RunningServer srv(echo_app);
    // "X: <value>" and the empty line: a trailer section of `size` bytes.
    auto trailers = [](std::size_t size) {
        // "X: " takes 3 bytes and the two line ends 4, hence the 7. For 8192 the value is 8185
        // long. A size below 7 would wrap around, as the type is unsigned.
        return "X: " + std::string(size - 7, 't') + "\r\n\r\n";
    };
    // Fields that are small one by one but large together: each takes 22 to 24 bytes, so 500 of
    // them come to 11890 bytes, above the 8192 allowed for the section.
    auto many_fields = [](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i)
            out += "T" + std::to_string(i) + ": abcdefghijklmnop\r\n";
        return out;
    };
    // Spends 6 bytes on the wire for each byte of data. 100000 chunks send 600005 bytes and 450000
    // send 2700005, while the data alone stays small.
    auto one_byte_chunks = [](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += "1\r\na\r\n";
        return out + "0\r\n\r\n";
    };
    struct Case {
        const char* what;
        std::string body;
        int status;
        std::string answer;
    };
    // The bounds are tested from both sides. "1;" and 4094 letters make a size line of 4096
    // characters, which passes; one letter more fails, on the last chunk's line too. Trailers pass
    // at 8192 bytes and fail at 8193. Excess framing is answered as a broken body with 400, not as
    // one over the limit with 413.
    const Case cases[] = {
        {"size line at its bound", "1;" + std::string(4094, 'e') + "\r\na\r\n0\r\n\r\n", 200,
         "1 end"},
        {"size line over its bound", "1;" + std::string(4095, 'e') + "\r\na\r\n0\r\n\r\n", 400,
         "error"},
        {"last chunk's line over its bound", "0;" + std::string(4095, 'e') + "\r\n\r\n", 400,
         "error"},
        {"size line that never ends", std::string(200000, '0') + "1\r\na\r\n0\r\n\r\n", 400,
         "error"},
        {"trailers at their bound", "1\r\na\r\n0\r\n" + trailers(8192), 200, "1 end"},
        {"trailers over their bound", "1\r\na\r\n0\r\n" + trailers(8193), 400, "error"},
        {"many small trailer fields", "0\r\n" + many_fields(500) + "\r\n", 400, "error"},
        {"a field too large to store", "2\r\nab\r\n0\r\n" + trailers(70000), 400, "error"},
        {"framing within the body limit", one_byte_chunks(100000), 200, "100000 end"},
        {"framing over the body limit", one_byte_chunks(450000), 400, "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs its own connection, since those answered 400 end theirs.
        Client client(srv.port());
        client.send_request("POST", "/count", {"Transfer-Encoding: chunked"}, c.body, false);
        Reply r = client.read_reply();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.answer);
        // After broken framing the server cannot tell where the next request would start, so the
        // connection must not be used again.
        if (c.status == 400) {
            EXPECT_EQ(r.header("Connection"), "close");
            EXPECT_TRUE(client.closed_within(kPatience));
        }
    }
}

TEST(HttpServer, ExpectContinueIsHonouredWhenTheBodyIsRead) {
    RunningServer srv(echo_app);
    Client c(srv.port());
    c.send("POST /count HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    // The client has sent only the head so far. The interim answer has to come before the body, or
    // both sides would wait for each other.
    EXPECT_EQ(c.read_reply().status, 100);
    c.send("hello");
    EXPECT_EQ(c.read_reply().body, "5 end");
}

TEST(HttpServer, ExpectContinueWithADeclaredLengthOverTheLimitIsRefusedAtOnce) {
    RunningServer srv(echo_app);
    struct Case {
        std::size_t length;
        int first_status;
    };
    // The limit itself is still allowed, so the client is told to go on; one byte more gets the
    // final answer straight away. No body is sent in any of these cases, so the decision rests on
    // the declared length alone.
    for (const Case& c :
         {Case{kBodyLimit, 100}, Case{kBodyLimit + 1, 413}, Case{50'000'000, 413}}) {
        SCOPED_TRACE(c.length);
        Client client(srv.port());
        client.send("POST /count HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: " +
                    std::to_string(c.length) + "\r\n\r\n");
        Reply r = client.read_reply();
        EXPECT_EQ(r.status, c.first_status);
        if (c.first_status == 413) {
            // "0 limit" shows that the handler did run and met the limit on its first read, before
            // any data.
            EXPECT_EQ(r.body, "0 limit");
            // The client might still send the body after the refusal, and those bytes could not be
            // told from a new request, so the connection ends.
            EXPECT_EQ(r.header("Connection"), "close");
            EXPECT_TRUE(client.closed_within(kPatience));
        }
    }
}

TEST(HttpServer, MalformedRequestGets400AndClose) {
    RunningServer srv(echo_app);
    Client c(srv.port());
    // A line without target and version cannot be parsed, and nothing shows where a next request
    // would begin.
    c.send("GARBAGE\r\n\r\n");
    Reply r = c.read_reply();
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(c.closed_by_server());
}

// A trailer field too large for the parser's field store once made the parser throw inside
// the socket's completion handler, which ended the process.
TEST(HttpServer, HugeTrailerFieldEndsOnlyItsOwnConnection) {
    RunningServer srv(echo_app);
    {
        Client c(srv.port());
        c.send(
            "GET / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nX: " +
            std::string(70000, 'a') + "\r\n\r\n");
        Reply r = c.read_reply();
        // The handler never reads the body, so the bad trailer does not change its answer; it
        // costs the client only the connection.
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Connection"), "close");
        EXPECT_TRUE(c.closed_within(kPatience));
    }
    // A fresh connection that gets its answer proves that the process and its listener survived.
    Client next(srv.port());
    EXPECT_EQ(next.request("GET", "/after").status, 200);
}

TEST(HttpServer, ReportsTheSystemErrorWhenThePortIsTaken) {
    RunningServer first(echo_app);
    boost::asio::io_context ioc;
    Server second(ioc, echo_app);
    // The error comes back as the system's text and not as an exception. The second server's
    // io_context is never run, so the bind must report it directly.
    EXPECT_EQ(second.bind(first.port()), "Address already in use");
}

// A handler that holds its request until the test lets it go. It blocks one of the four I/O
// threads, which is fine for a test.
struct Gate {
    // Set by the handler and waited for by the test. A promise can be set only once, so a Gate
    // serves a single slow request.
    std::promise<void> entered;
    std::promise<void> release;
    // Must stay below "release", because members are initialized in the order they are declared
    // and this one takes its future from that promise.
    std::shared_future<void> released = release.get_future().share();
};

TEST(HttpServer, GracefulStopFinishesTheRequestInFlight) {
    Gate gate;
    std::promise<void> drained;  // outlives the server's threads, which set it
    // Captures the gate by reference, so the gate is declared before the server and outlives it.
    RunningServer srv([&](Request& req) -> Task {
        if (req.path == "/slow") {
            gate.entered.set_value();
            gate.released.wait();
            co_return text_response(200, "finished");
        }
        co_return text_response(200, "quick");
    });
    // Starts waiting for the drain before the stop is requested, so the waiter is told by the
    // event itself and not by asking afterwards.
    boost::asio::co_spawn(
        srv.ioc(),
        [&]() -> boost::asio::awaitable<void> {
            co_await srv.server().wait_drained();
            drained.set_value();
        },
        boost::asio::detached);

    Client busy(srv.port());
    Client idle(srv.port());
    // A completed request proves that this connection was accepted and is now idle. Without it,
    // the stop could find the connection still in the listener's queue.
    EXPECT_EQ(idle.request("GET", "/quick").body, "quick");
    busy.send_request("GET", "/slow");
    // Makes sure the stop below falls in the middle of the request and not before its handler has
    // begun.
    gate.entered.get_future().wait();

    srv.server().shutdown();
    // The idle connection closes at once; the listener was closed before it.
    EXPECT_TRUE(idle.closed_by_server());
    // Constructing a Client connects, and with the listener closed that must fail.
    EXPECT_THROW(Client late(srv.port()), boost::system::system_error);

    // The checks above are EXPECTs, so a failed one still gets here. Returning earlier would leave
    // the handler waiting for a release that never comes.
    gate.release.set_value();
    Reply r = busy.read_reply();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "finished");
    // The answer is complete but announces the close, although the client had not asked for one.
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(busy.closed_by_server());
    // The drain may be reported only once the busy connection is gone too; if it never were, the
    // test would hang here.
    drained.get_future().wait();
}

TEST(HttpServer, DrainedAtOnceWithoutConnections) {
    std::promise<void> drained;  // outlives the server's threads, which set it
    RunningServer srv(echo_app);
    srv.server().on_drained([&] { drained.set_value(); });
    srv.server().shutdown();
    drained.get_future().wait();
    // Once drained, a late subscriber is told at once.
    bool told = false;
    // A plain bool is enough because the callback runs inside the call, on this thread; the check
    // on the next line depends on that.
    srv.server().on_drained([&] { told = true; });
    EXPECT_TRUE(told);
    EXPECT_THROW(Client late(srv.port()), boost::system::system_error);
}

// Through the real router: the access check, then each route's own refusal of a body
// declared too large, before any of it is sent.
TEST(HttpServerRoutes, DeclaredOversizeBodyGetsTheRoutesOwnRefusalWithoutContinue) {
    test::TestServer srv;
    // Ends with its own line break, so it can be put between the request line and the headers that
    // follow.
    const std::string auth = "Authorization: Bearer " + srv.token() + "\r\n";
    struct Case {
        const char* what;
        std::string head;
        std::string status_line;
        std::string body;
    };
    // Each refusal is the route's own: 413 for JSON, 400 with the form parser's text for the
    // upload. The last two show the order of the checks: a missing token and a wrong content type
    // are answered before the size matters.
    const Case cases[] = {
        {"JSON body", "POST /api/gtk HTTP/1.1\r\n" + auth + "Content-Type: application/json\r\n",
         "HTTP/1.1 413 Payload Too Large",
         "Failed to buffer the request body: length limit exceeded"},
        {"letterhead upload",
         "POST /api/kopsekolah HTTP/1.1\r\n" + auth +
             "Content-Type: multipart/form-data; boundary=b\r\n",
         "HTTP/1.1 400 Bad Request", "Error parsing `multipart/form-data` request"},
        {"no token", "POST /api/gtk HTTP/1.1\r\nContent-Type: application/json\r\n",
         "HTTP/1.1 401 Unauthorized", ""},
        {"not JSON", "POST /api/gtk HTTP/1.1\r\n" + auth + "Content-Type: text/plain\r\n",
         "HTTP/1.1 415 Unsupported Media Type",
         "Expected request with `Content-Type: application/json`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declares 50000000 bytes but sends none, so a server that waited for the body would not
        // answer.
        const std::string answer =
            srv.raw(c.head + "Host: t\r\nExpect: 100-continue\r\nContent-Length: 50000000\r\n\r\n");
        EXPECT_TRUE(answer.starts_with(c.status_line + "\r\n")) << answer;
        // Everything after the blank line must be exactly the expected body. For the 401 it is
        // empty, so the answer has to end with its headers.
        EXPECT_TRUE(answer.ends_with("\r\n\r\n" + c.body)) << answer;
        EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
    }
}

TEST(HttpServerRoutes, AbsoluteFormTargetsFollowEveryRuleOfTheirPath) {
    test::TestServer srv;
    test::write_file(srv.dir() / "public" / "dist" / "index.html", "<p>front</p>");
    test::write_file(srv.dir() / "public" / "dist" / "sub" / "index.html", "<p>sub</p>");
    const std::string base = "http://127.0.0.1:" + std::to_string(srv.port());
    // Passed only in some cases, so that the same target can be tried with and without a token.
    const test::Headers auth{{"Authorization", "Bearer " + srv.token()}};
    struct Case {
        std::string method;
        std::string target;
        test::Headers headers;
        int status;
        std::string body_start;
        std::pair<std::string, std::string> header;  // one to check, when named
    };
    // The host is not compared with the server's own, and a target without a path means the front
    // page. With a slash at its end, the users path is no longer the guarded route and gives 404,
    // not 401. A directory is redirected to its path with the slash added, keeping the query and
    // dropping the host. An unknown path gets 404 with the front page as its body.
    const Case cases[] = {
        {"GET", base + "/api/users", auth, 200, "[{", {}},
        {"GET", base + "/api/users", {}, 401, "", {}},
        {"DELETE", base + "/api/users", auth, 405, "", {"Allow", "GET,HEAD,POST"}},
        {"GET", base + "/api/users/", {}, 404, "", {}},
        {"GET", "HTTP://ANY.HOST/index.html", {}, 200, "<p>front</p>", {}},
        {"GET", base, {}, 200, "<p>front</p>", {}},
        {"GET", base + "/sub?v=1", {}, 307, "", {"Location", "/sub/?v=1"}},
        {"GET", base + "/nowhere", {}, 404, "<p>front</p>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const test::HttpResponse r = srv.request(c.method, c.target, {}, c.headers);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.body.starts_with(c.body_start)) << r.body;
        // Every string starts with the empty one, so an expected empty body needs this check of
        // its own.
        if (c.body_start.empty()) {
            EXPECT_EQ(r.body, "");
        }
        if (!c.header.first.empty()) {
            EXPECT_EQ(r.header(c.header.first), c.header.second);
        }
        // Holds for each of these answers, refusals and redirects included.
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    }
}

// Slow, silent and idle clients: each is closed at its bound, and meanwhile others are served.

TEST(HttpServerLimits, HeadTrickledByteByByteIsCutOffWhileOthersAreServed) {
    ServerLimits limits;
    // The time is for the whole head and must not restart with each byte. At one byte every 25 ms,
    // about 12 bytes get through in 300 ms, far from a complete head.
    limits.header_timeout = milliseconds(300);
    RunningServer srv(echo_app, limits);
    Client slow(srv.port());
    const std::string head = "GET /slow HTTP/1.1\r\nHost: t\r\nX-Pad: aaaaaaaaaaaaaaaaaaaa\r\n\r\n";
    bool cut_off = false;
    for (std::size_t i = 0; i < head.size() && !cut_off; ++i) {
        try {
            slow.send(head.substr(i, 1));
        } catch (const boost::system::system_error&) {
            // A write can still succeed just after the server has closed, as the error shows only
            // once the system has learned of it. Either a failed write or the close seen at the
            // end therefore counts as cut off.
            cut_off = true;
        }
        if (i % 5 == 0) {
            // Every fifth byte, a new client must be served while the slow one still holds its
            // connection.
            Client other(srv.port());
            EXPECT_EQ(other.request("GET", "/other").status, 200);
        }
        std::this_thread::sleep_for(milliseconds(25));
    }
    EXPECT_TRUE(cut_off || slow.closed_within(kPatience));
}

TEST(HttpServerLimits, SilentConnectionsAreClosedAndDoNotBlockOthers) {
    ServerLimits limits;
    limits.header_timeout = milliseconds(300);
    RunningServer srv(echo_app, limits);
    std::vector<std::unique_ptr<Client>> silent;
    // These never send a byte, so the header time must already run from the moment the connection
    // is made.
    for (int i = 0; i < 50; ++i) silent.push_back(std::make_unique<Client>(srv.port()));
    Client other(srv.port());
    EXPECT_EQ(other.request("GET", "/x").status, 200);
    for (auto& c : silent) EXPECT_TRUE(c->closed_within(kPatience));
}

TEST(HttpServerLimits, IdleKeptAliveConnectionIsClosedAfterItsTime) {
    ServerLimits limits;
    // Only the idle time is shortened, so it must be this bound that ends the connection after its
    // last answer.
    limits.idle_timeout = milliseconds(200);
    RunningServer srv(echo_app, limits);
    Client c(srv.port());
    // Requests that follow each other promptly share the connection.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.request("GET", "/again").status, 200);
    EXPECT_TRUE(c.closed_within(kPatience));
}

TEST(HttpServerLimits, ConnectionsBeyondTheBoundWaitForAFreePlace) {
    ServerLimits limits;
    limits.max_connections = 2;
    RunningServer srv(echo_app, limits);
    auto first = std::make_unique<Client>(srv.port());
    Client second(srv.port());
    // The two answers prove that both connections were taken and fill the two places before the
    // third arrives.
    EXPECT_EQ(first->request("GET", "/1").status, 200);
    EXPECT_EQ(second.request("GET", "/2").status, 200);

    Client third(srv.port());  // the kernel queues it; the server does not take it yet
    third.send_request("GET", "/3");
    // Connecting and sending succeed even though the server has not accepted yet, so only the
    // missing answer shows that the third client waits.
    EXPECT_FALSE(third.answer_within(milliseconds(300)));
    // Destroying the client closes its socket, which frees a place. The third request was sent
    // long before and must now be answered without being repeated.
    first.reset();
    EXPECT_EQ(third.read_reply().status, 200);
}

TEST(HttpServerLimits, BodyThatStopsComingIsClosedAtTheProgressTime) {
    ServerLimits limits;
    limits.progress_timeout = milliseconds(500);
    RunningServer srv(echo_app, limits);
    Client c(srv.port());
    // A body that keeps coming may take longer than the progress time in all.
    c.send("POST /count HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n");
    // Ten pieces of 10 bytes, 100 ms apart, take about a second, twice the progress time. This
    // passes only if each arrival starts the time anew.
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(milliseconds(100));
        c.send("0123456789");
    }
    EXPECT_EQ(c.read_reply().body, "100 end");
    // One that stops is cut off.
    c.send("POST /count HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\nabcdef");
    // Only 6 of the 100 declared bytes come, so the handler is waiting for more when the time runs
    // out.
    EXPECT_TRUE(c.closed_within(kPatience));
}

TEST(HttpServerLimits, ClientThatStopsReadingIsClosedAtTheProgressTime) {
    ServerLimits limits;
    limits.progress_timeout = milliseconds(300);
    std::promise<void> answering;
    std::promise<void> drained;  // outlives the server's threads, which set it
    // Far more than the socket buffers of both ends hold.
    RunningServer srv(
        [&](Request&) -> Task {
            // May run only once, since setting the promise a second time would throw. The client
            // sends a single request.
            answering.set_value();
            // 32 << 20 is 33554432 bytes. The client reads none of them, so the server's write
            // gets stuck as soon as the buffers are full.
            co_return text_response(200, std::string(32 << 20, 'x'));
        },
        limits);
    srv.server().on_drained([&] { drained.set_value(); });
    Client c(srv.port());
    c.send_request("GET", "/big");
    answering.get_future().wait();
    // A stop waits for a connection in the middle of its answer; this one never finishes.
    srv.server().shutdown();
    // The drain can come only after the stuck connection has been given up, so it shows that the
    // progress time applies to writing as well. Waiting with a bound turns a missing close into a
    // failure instead of a hang.
    EXPECT_EQ(drained.get_future().wait_for(kPatience), std::future_status::ready);
}

TEST(HttpServerLimits, HeadOverTheSizeLimitGets431AndClose) {
    RunningServer srv(echo_app);
    Client c(srv.port());
    // The head is complete and well formed, so its size is the only reason to refuse it; hence 431
    // and not the 400 of a malformed one.
    c.send("GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n");
    EXPECT_EQ(c.read_reply().status, 431);
    EXPECT_TRUE(c.closed_within(kPatience));
}

}  // namespace
}  // namespace kelmora::http
