// The front end as a browser meets it: through the real server, its router and its
// cross-origin layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "static_support.hpp"
#include "test_server.hpp"

namespace kelmora::test {
namespace {

constexpr std::string_view kIndex = "<!doctype html><p>home</p>";

class StaticHttp : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto root = srv_.dir() / "public" / "dist";
        write_file(root / "index.html", kIndex);
        write_file(root / "assets" / "app.js", "console.log(1)");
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
    const HttpResponse r = srv_.request("GET", "/assets/app.js", {}, {{"Range", "bytes=-3"}});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, "(1)");
    EXPECT_EQ(r.header("Content-Range"), "bytes 11-13/14");
    EXPECT_EQ(r.header("Content-Length"), "3");
}

}  // namespace
}  // namespace kelmora::test
