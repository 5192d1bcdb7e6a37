// The front end as a browser meets it: through the real server, its router and its
// cross-origin layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "static_support.hpp"
#include "test_server.hpp"

namespace kelmora::test {
namespace {

// Checks what a client gets over HTTP when the server hands out static files. Every test starts
// with its own server, whose public/dist directory holds an index page and one script, then sends
// requests and compares status, body and headers. Paths that match no file are answered with the
// index page under status 404, so the page's text and its length of 26 bytes turn up in several
// expectations.
constexpr std::string_view kIndex = "<!doctype html><p>home</p>";

class StaticHttp : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto root = srv_.dir() / "public" / "dist";
        write_file(root / "index.html", kIndex);
        write_file(root / "assets" / "app.js", "console.log(1)");
        // Lies one level above dist, where /%2e%2e/secret.txt would lead once decoded to
        // /../secret.txt. That request must get the 404 page, not this text.
        write_file(srv_.dir() / "public" / "secret.txt", "TOP SECRET");
    }
    TestServer srv_;
};

TEST_F(StaticHttp, AnswersThroughTheServer) {
    struct Case {
        const char* method;
        const char* target;
        int status;
        std::string body;
        const char* header;  // a header to check, with its value
        const char* value;
    };
    const std::string index(kIndex);
    // HEAD rows expect an empty body but the Content-Length a GET would send. A directory asked
    // for without its final slash is redirected with the query kept.
    for (const Case& c : {
             Case{"GET", "/", 200, index, "Content-Type", "text/html; charset=utf-8"},
             Case{"GET", "/assets/app.js", 200, "console.log(1)", "Content-Length", "14"},
             Case{"GET", "/assets/app.js", 200, "console.log(1)", "Access-Control-Allow-Origin",
                  "*"},
             Case{"GET", "/transaksi/baru", 404, index, "Content-Type", "text/html; charset=utf-8"},
             Case{"GET", "/api/unknown", 404, index, "Access-Control-Allow-Origin", "*"},
             Case{"GET", "/API/USERS", 404, index, "Content-Type", "text/html; charset=utf-8"},
             Case{"GET", "/%2e%2e/secret.txt", 404, index, "Content-Type",
                  "text/html; charset=utf-8"},
             Case{"POST", "/index.html", 405, "", "Allow", "GET,HEAD"},
             Case{"POST", "/api/unknown", 405, "", "Allow", "GET,HEAD"},
             Case{"GET", "/assets?v=2", 307, "", "Location", "/assets/?v=2"},
             Case{"HEAD", "/assets/app.js", 200, "", "Content-Length", "14"},
             Case{"HEAD", "/nowhere", 404, "", "Content-Length",
                  "26"},  // the length of the not-found page
         }) {
        const std::string what = std::string(c.method) + " " + c.target;
        const HttpResponse r = srv_.request(c.method, c.target);
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.body, c.body) << what;
        EXPECT_EQ(r.header(c.header), c.value) << what;
    }
}

TEST_F(StaticHttp, SingleRangeOverTheWire) {
    // A suffix range counts from the end: the last 3 of 14 bytes are 11 to 13, which hold "(1)".
    const HttpResponse r = srv_.request("GET", "/assets/app.js", {}, {{"Range", "bytes=-3"}});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, "(1)");
    EXPECT_EQ(r.header("Content-Range"), "bytes 11-13/14");
    EXPECT_EQ(r.header("Content-Length"), "3");
}

TEST_F(StaticHttp, LargeFileOverTheWire) {
    std::string big(1'000'000, '\0');
    // 23 does not divide the usual buffer sizes, so a block sent twice or out of order changes the
    // letters: 65536 % 23 is 9.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
    write_file(srv_.dir() / "public" / "dist" / "big.txt", big);
    const HttpResponse whole = srv_.request("GET", "/big.txt");
    EXPECT_EQ(whole.status, 200);
    // Compared with == inside EXPECT_TRUE so that a failure does not print two texts of a million
    // characters.
    EXPECT_TRUE(whole.body == big);
    EXPECT_EQ(whole.header("Content-Length"), "1000000");
    EXPECT_EQ(whole.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
    EXPECT_FALSE(whole.header("Last-Modified").empty());
    EXPECT_EQ(whole.header("Access-Control-Allow-Origin"), "*");

    const HttpResponse part =
        srv_.request("GET", "/big.txt", {}, {{"Range", "bytes=100000-299999"}});
    EXPECT_EQ(part.status, 206);
    // Both ends of a range are included: 299999 - 100000 + 1 is 200000 bytes.
    EXPECT_TRUE(part.body == big.substr(100000, 200000));
    EXPECT_EQ(part.header("Content-Range"), "bytes 100000-299999/1000000");

    const HttpResponse head = srv_.request("HEAD", "/big.txt");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("Content-Length"), "1000000");
}

}  // namespace
}  // namespace kelmora::test
