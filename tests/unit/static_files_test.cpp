/*
 * Sends requests through serve() to the static file handler and compares status, headers and body
 * with fixed expectations. The StaticFiles fixture builds a new file tree before each test, so a
 * test may delete, link or re-permission files without disturbing the next one. One of these files
 * has a pinned modification time, on which the date and range tests rest. Later tests call path
 * resolution, content types and HTTP dates directly, with no request in between.
 */
#include "http/static_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "static_support.hpp"

namespace kelmora::test {
namespace {

namespace fs = std::filesystem;
using http::Header;
using http::Response;

// Also the expected body of most 404 answers, so the status has to be checked along with it.
constexpr std::string_view kIndex = "<!doctype html><p>home</p>";
// Placed just outside the root and under a name with a backslash, so that finding this text in a
// body proves a refused path was read.
constexpr std::string_view kSecret = "TOP SECRET";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
// Must be changed together with kModifiedText: one sets the file's time, the other is what the
// header must say.
constexpr std::int64_t kModified = 1614834367;  // Thu, 04 Mar 2021 05:06:07 GMT
constexpr std::string_view kModifiedText = "Thu, 04 Mar 2021 05:06:07 GMT";

// Sets access and modification time alike, with zero nanoseconds because an HTTP date holds whole
// seconds. A failed assertion leaves this helper but not its caller.
void set_mtime(const fs::path& p, std::int64_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// An absent header and an empty one look the same here. Tests that need absence compare r.header()
// with nullptr instead.
std::string header_or_empty(const Response& r, std::string_view name) {
    const auto* v = r.header(name);
    return v ? *v : std::string();
}

class StaticFiles : public ::testing::Test {
  protected:
    // The root lies two levels down, in public/dist, so that one step up from it lands in public,
    // where a secret file waits.
    void SetUp() override {
        root_ = tmp_.path() / "public" / "dist";
        write_file(root_ / "index.html", kIndex);
        write_file(root_ / "app.js", "console.log(1)");
        write_file(root_ / "data.bin", "0123456789");
        write_file(root_ / "empty.txt", "");
        write_file(root_ / "sub" / "index.html", "<p>sub</p>");
        write_file(root_ / "sub" / "page.txt", "page");
        // Has no index page: "/noindex" still redirects to "/noindex/", which then answers 404.
        fs::create_directories(root_ / "noindex");
        // Names that exist on this file system but must stay unreachable.
        write_file(root_ / "C:" / "x", "drive");
        // A backslash is an ordinary name character on POSIX, so this is one file directly in the
        // root, not a step upwards.
        write_file(root_ / "..\\secret.txt", kSecret);
        // The file that "/../secret.txt" would reach if the parent step were followed.
        write_file(tmp_.path() / "public" / "secret.txt", kSecret);
        // Has to come after data.bin is written, since writing sets the time to now.
        set_mtime(root_ / "data.bin", kModified);
    }

    Response get(std::string target, std::vector<Header> headers = {}) {
        return serve(root_, "GET", std::move(target), std::move(headers));
    }

    // The index page doubles as the not-found page. The what text names the request, because a
    // failure reports the line in here for every caller.
    void expect_not_found_page(const Response& r, const std::string& what) {
        EXPECT_EQ(r.status, 404u) << what;
        EXPECT_EQ(r.body, kIndex) << what;
        EXPECT_EQ(header_or_empty(r, "Content-Type"), kHtml) << what;
    }

    TempDir tmp_;
    fs::path root_;
};

// The query plays no part in finding the file: "/?x=1" gives the same page as "/".
TEST_F(StaticFiles, RootAndIndexPathServeTheIndexPage) {
    for (const char* target : {"/", "/index.html", "/?x=1"}) {
        const Response r = get(target);
        EXPECT_EQ(r.status, 200u) << target;
        EXPECT_EQ(r.body, kIndex) << target;
        EXPECT_EQ(header_or_empty(r, "Content-Type"), kHtml) << target;
        EXPECT_NE(r.header("Last-Modified"), nullptr) << target;
        // head_length is for HEAD answers; a GET carries its real body.
        EXPECT_FALSE(r.head_length.has_value()) << target;
    }
}

TEST_F(StaticFiles, FileInSubdirectoryIsServed) {
    const Response r = get("/sub/page.txt");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "page");
    EXPECT_EQ(header_or_empty(r, "Content-Type"), "text/plain; charset=utf-8");
}

// Covers a directory without an index page and a path that goes on below a plain file, besides
// names that do not exist.
TEST_F(StaticFiles, UnknownPathsGetTheIndexPageWith404) {
    for (const char* target :
         {"/dashboard/users", "/api/unknown", "/noindex/", "/index.html/x", "/missing.js"}) {
        expect_not_found_page(get(target), target);
    }
}

// The 404 body comes from index.html, so without that file there is neither text nor a type to
// state. "/" is then itself not found.
TEST_F(StaticFiles, WithoutIndexPageNotFoundIsAnEmpty404) {
    fs::remove(root_ / "index.html");
    for (const char* target : {"/", "/nothing", "/%2e%2e/secret.txt"}) {
        const Response r = get(target);
        EXPECT_EQ(r.status, 404u) << target;
        EXPECT_EQ(r.body, "") << target;
        EXPECT_EQ(r.header("Content-Type"), nullptr) << target;
    }
}

TEST_F(StaticFiles, MissingRootDirectoryGivesEmpty404) {
    fs::remove_all(root_);
    const Response r = get("/");
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.body, "");
}

// Covers parent steps, encoded slashes, backslashes, drive-like names, NUL bytes and invalid
// UTF-8. Refusal does not depend on where the path would end: "/sub/../index.html" stays inside
// the root and "/sub%2Fpage.txt" names an existing file, yet both get 404. "%c0%ae" is an overlong
// encoding of a dot, which valid UTF-8 forbids.
TEST_F(StaticFiles, RefusedPathsGetTheNotFoundPage) {
    for (const char* target :
         {"/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E/secret.txt", "/sub/../index.html",
          "/a/%2F..%2Fsecret.txt", "/..%5csecret.txt", "/..%5Csecret.txt", "/C:/x", "/c%3A/x",
          "/%00", "/index.html%00", "/%ff", "/caf%c3", "/%c0%ae%c0%ae/secret.txt",
          "/sub%2Fpage.txt", "/..\\secret.txt"}) {
        const Response r = get(target);
        expect_not_found_page(r, target);
        // Runs even when the page check has failed, so the report tells a wrong page from a leaked
        // secret.
        EXPECT_EQ(r.body.find(kSecret), std::string::npos) << target;
    }
}

// What counts is where a link ends. Links to a file or directory outside the root are not found,
// even "/up", which as a real directory would redirect; alias.js points inside and is served.
TEST_F(StaticFiles, SymlinkLeavingTheRootIsNotFollowed) {
    fs::create_symlink(tmp_.path() / "public" / "secret.txt", root_ / "leak.txt");
    fs::create_directory_symlink(tmp_.path() / "public", root_ / "up");
    fs::create_symlink(root_ / "app.js", root_ / "alias.js");
    expect_not_found_page(get("/leak.txt"), "/leak.txt");
    expect_not_found_page(get("/up/secret.txt"), "/up/secret.txt");
    expect_not_found_page(get("/up"), "/up");
    const Response inside = get("/alias.js");
    EXPECT_EQ(inside.status, 200u);
    EXPECT_EQ(inside.body, "console.log(1)");
}

// Opening a pipe for reading normally blocks until a writer comes, and none does here, so a
// handler that simply opened it would hang.
TEST_F(StaticFiles, PipesAndOtherNonFilesAreNotFound) {
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    expect_not_found_page(get("/pipe"), "/pipe");
}

// The file exists but has no permission bits, so a refused open must look like a missing file.
TEST_F(StaticFiles, UnreadableFileIsNotFound) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    fs::permissions(root_ / "app.js", fs::perms::none);
    expect_not_found_page(get("/app.js"), "/app.js");
}

// The slash goes between path and query, and the path keeps its encoding: "/%73ub" becomes
// "/%73ub/", not "/sub/". "//sub" must lose a slash, because a Location starting with two slashes
// is read as a host name.
TEST_F(StaticFiles, DirectoryWithoutSlashRedirectsKeepingTheQuery) {
    struct Case {
        const char* target;
        const char* location;
    };
    for (const Case& c :
         {Case{"/sub", "/sub/"}, Case{"/sub?x=1&y=%20", "/sub/?x=1&y=%20"},
          Case{"/noindex", "/noindex/"}, Case{"//sub", "/sub/"}, Case{"/%73ub", "/%73ub/"}}) {
        const Response r = get(c.target);
        EXPECT_EQ(r.status, 307u) << c.target;
        EXPECT_EQ(header_or_empty(r, "Location"), c.location) << c.target;
        EXPECT_EQ(r.body, "") << c.target;
    }
    // Following the redirect reaches the directory's own index page, not the one at the root.
    const Response r = get("/sub/");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "<p>sub</p>");
}

// The method is judged whatever the path, so an unknown path gives 405 and not 404. Method names
// are case-sensitive, which makes "get" a different method.
TEST_F(StaticFiles, MethodsOtherThanGetAndHeadGet405) {
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "get"}) {
        for (const char* target : {"/", "/index.html", "/api/unknown"}) {
            const Response r = serve(root_, method, target);
            EXPECT_EQ(r.status, 405u) << method << " " << target;
            EXPECT_EQ(header_or_empty(r, "Allow"), "GET,HEAD") << method;
            EXPECT_EQ(r.body, "") << method;
        }
    }
}

// The last extension decides, in any letter case: "m.js.map" is JSON, not JavaScript. An unknown
// or absent extension falls back to application/octet-stream.
TEST_F(StaticFiles, ContentTypeFollowsTheExtension) {
    struct Case {
        const char* name;
        const char* type;
    };
    for (const Case& c : {
             Case{"a.html", "text/html; charset=utf-8"},
             Case{"A.HTM", "text/html; charset=utf-8"},
             Case{"s.css", "text/css; charset=utf-8"},
             Case{"m.js", "text/javascript; charset=utf-8"},
             Case{"m.mjs", "text/javascript; charset=utf-8"},
             Case{"d.json", "application/json"},
             Case{"m.js.map", "application/json"},
             Case{"i.png", "image/png"},
             Case{"i.JPG", "image/jpeg"},
             Case{"i.jpeg", "image/jpeg"},
             Case{"i.svg", "image/svg+xml"},
             Case{"favicon.ico", "image/x-icon"},
             Case{"i.webp", "image/webp"},
             Case{"f.woff2", "font/woff2"},
             Case{"w.wasm", "application/wasm"},
             Case{"d.pdf", "application/pdf"},
             Case{"data.bin", "application/octet-stream"},
             Case{"README", "application/octet-stream"},
             Case{".html", "application/octet-stream"},  // a hidden file without extension
         }) {
        EXPECT_EQ(http::static_content_type(c.name), c.type) << c.name;
    }
    // Two full requests show that the handler sends the type found by this lookup.
    EXPECT_EQ(header_or_empty(get("/data.bin"), "Content-Type"), "application/octet-stream");
    EXPECT_EQ(header_or_empty(get("/app.js"), "Content-Type"), "text/javascript; charset=utf-8");
}

// The dates lie one second before, exactly at and one hour after the file's time, so the equal
// case is tested as well as both sides.
TEST_F(StaticFiles, LastModifiedAndConditionalRequests) {
    const std::string before = http::format_http_date(kModified - 1);
    const std::string same(kModifiedText);
    const std::string after = http::format_http_date(kModified + 3600);
    struct Case {
        std::vector<Header> headers;
        unsigned status;
    };
    // Unreadable dates are ignored. If-None-Match switches If-Modified-Since off, so the date that
    // alone gives 304 gives 200 beside it; If-Match does the same to If-Unmodified-Since. When
    // both date conditions fail, 412 wins over 304.
    const std::vector<Case> cases = {
        {{}, 200},
        {{{"If-Modified-Since", same}}, 304},
        {{{"if-modified-since", after}}, 304},
        {{{"If-Modified-Since", before}}, 200},
        {{{"If-Modified-Since", "Thursday, 04-Mar-21 05:06:07 GMT"}}, 304},
        {{{"If-Modified-Since", "Thu Mar  4 05:06:07 2021"}}, 304},
        {{{"If-Modified-Since", "yesterday"}}, 200},
        {{{"If-None-Match", "\"abc\""}, {"If-Modified-Since", same}}, 200},
        {{{"If-Unmodified-Since", before}}, 412},
        {{{"If-Unmodified-Since", same}}, 200},
        {{{"If-Unmodified-Since", "not a date"}}, 200},
        {{{"If-Match", "*"}, {"If-Unmodified-Since", before}}, 200},
        {{{"If-Unmodified-Since", before}, {"If-Modified-Since", same}}, 412},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Response r = get("/data.bin", cases[i].headers);
        EXPECT_EQ(r.status, cases[i].status) << "case " << i;
        if (r.status == 200) {
            EXPECT_EQ(r.body, "0123456789") << "case " << i;
            EXPECT_EQ(header_or_empty(r, "Last-Modified"), kModifiedText) << "case " << i;
        } else {
            EXPECT_EQ(r.body, "") << "case " << i;
        }
        if (r.status == 304) {
            EXPECT_EQ(header_or_empty(r, "Last-Modified"), kModifiedText) << "case " << i;
        }
    }
}

// The file has ten bytes, at positions 0 to 9, and both ends of a range are included: "bytes=2-5"
// gives four bytes.
TEST_F(StaticFiles, SingleByteRanges) {
    struct Case {
        std::string range;
        unsigned status;
        std::string body;
        std::string content_range;  // empty: none
    };
    const std::string whole = "0123456789";
    // An end past the file is cut back, so "8-100" yields 8-9, and a suffix longer than the file
    // yields all of it, still as 206. A start at or past 10 gives 416, even if the number
    // overflows 64 bits. Malformed ranges and other units are ignored and give 200 with the whole
    // file. Two ranges are refused, but a trailing comma still counts as one.
    const std::vector<Case> cases = {
        {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
        {"bytes=5-", 206, "56789", "bytes 5-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},
        {"bytes=-30", 206, whole, "bytes 0-9/10"},
        {"bytes=8-100", 206, "89", "bytes 8-9/10"},
        {"bytes=9-9", 206, "9", "bytes 9-9/10"},
        {"Bytes=0-0", 206, "0", "bytes 0-0/10"},
        {"bytes=0-1,", 206, "01", "bytes 0-1/10"},
        {"bytes=99999999999999999999999-", 416, "", "bytes */10"},
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=10-20", 416, "", "bytes */10"},
        {"bytes=-0", 416, "", "bytes */10"},
        {"bytes=0-1,3-4", 416, "Cannot serve multipart range requests", "bytes */10"},
        {"bytes=0-1, 5-", 416, "Cannot serve multipart range requests", "bytes */10"},
        {"bytes=5-2", 200, whole, ""},
        {"bytes=a-b", 200, whole, ""},
        {"bytes=1", 200, whole, ""},
        {"bytes=", 200, whole, ""},
        {"bytes=--1", 200, whole, ""},
        {"bytes=0-1,x", 200, whole, ""},
        {"items=0-1", 200, whole, ""},
        {"bytes 0-1", 200, whole, ""},
    };
    for (const Case& c : cases) {
        const Response r = get("/data.bin", {{"Range", c.range}});
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.body, c.body) << c.range;
        EXPECT_EQ(header_or_empty(r, "Content-Range"), c.content_range) << c.range;
    }
}

// Even position 0 lies past the end of an empty file, so an open range from 0 fails while a plain
// GET succeeds.
TEST_F(StaticFiles, RangeOfAnEmptyFileIsUnsatisfiable) {
    const Response r = get("/empty.txt", {{"Range", "bytes=0-"}});
    EXPECT_EQ(r.status, 416u);
    EXPECT_EQ(header_or_empty(r, "Content-Range"), "bytes */0");
    const Response whole = get("/empty.txt");
    EXPECT_EQ(whole.status, 200u);
    EXPECT_EQ(whole.body, "");
}

// A different date, even an older one, or an entity tag drops the range rather than failing: the
// client gets the whole file and cannot join pieces of two versions.
TEST_F(StaticFiles, IfRangeHonoursTheRangeOnlyForTheFilesOwnDate) {
    const std::string same(kModifiedText);
    EXPECT_EQ(get("/data.bin", {{"Range", "bytes=0-1"}, {"If-Range", same}}).status, 206u);
    for (const std::string& other :
         {http::format_http_date(kModified - 1), std::string("\"etag\"")}) {
        const Response r = get("/data.bin", {{"Range", "bytes=0-1"}, {"If-Range", other}});
        EXPECT_EQ(r.status, 200u) << other;
        EXPECT_EQ(r.body, "0123456789") << other;
    }
}

// Sends each request both ways and compares the headers in order, over 200, 206, 304, 404 and 307
// answers.
TEST_F(StaticFiles, HeadAnswersLikeGetWithoutTheBody) {
    struct Case {
        const char* target;
        std::vector<Header> headers;
    };
    const std::vector<Case> cases = {
        {"/", {}},
        {"/data.bin", {}},
        {"/data.bin", {{"Range", "bytes=2-4"}}},
        {"/data.bin", {{"If-Modified-Since", std::string(kModifiedText)}}},
        {"/missing", {}},
        {"/sub", {}},
    };
    for (const Case& c : cases) {
        const Response g = serve(root_, "GET", c.target, c.headers);
        const Response h = serve(root_, "HEAD", c.target, c.headers);
        EXPECT_EQ(h.status, g.status) << c.target;
        // Must stop the test on a mismatch, since the loop below indexes both lists by the size of
        // one.
        ASSERT_EQ(h.headers.size(), g.headers.size()) << c.target;
        for (std::size_t i = 0; i < g.headers.size(); ++i) {
            EXPECT_EQ(h.headers[i].name, g.headers[i].name) << c.target;
            EXPECT_EQ(h.headers[i].value, g.headers[i].value) << c.target;
        }
        EXPECT_EQ(h.body, "") << c.target;
        // The 304 and the redirect have no body, so their head_length is left unchecked.
        if (!g.body.empty()) {
            EXPECT_EQ(h.head_length, g.body.size()) << c.target;
        }
    }
}

TEST_F(StaticFiles, LargeFilesGoOutInBoundedPieces) {
    std::string big(300'000, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes. Byte 0 is 0, but byte
    // 65536 is 261 mod 256 = 5, so a piece read from the wrong 64 KiB offset shows up.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    write_file(root_ / "big.bin", big);
    write_file(root_ / "big" / "index.html", big);
    struct Case {
        const char* target;
        std::vector<Header> headers;
        unsigned status;
        std::string body;
    };
    // Both ends count, so 1000-250000 is 249001 bytes. 65537 is one more than 64 KiB, the least
    // that cannot go out in one piece, tried from the end and from an uneven offset.
    const std::vector<Case> cases = {
        {"/big.bin", {}, 200, big},
        {"/big/", {}, 200, big},
        {"/big.bin", {{"Range", "bytes=1000-250000"}}, 206, big.substr(1000, 249001)},
        {"/big.bin", {{"Range", "bytes=-65537"}}, 206, big.substr(big.size() - 65537)},
        {"/big.bin", {{"Range", "bytes=5-65541"}}, 206, big.substr(5, 65537)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Response r = get(c.target, c.headers);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.body.empty());
        // Stops here if there is no source, because the next line dereferences it.
        ASSERT_TRUE(r.source);
        EXPECT_EQ(r.source->size(), c.body.size());
        std::size_t largest = 0;
        // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of up to
        // 300,000 bytes.
        EXPECT_TRUE(whole_body(r, &largest) == c.body);
        EXPECT_LE(largest, 64u * 1024);
        // HEAD states the same length and reads nothing.
        const Response h = serve(root_, "HEAD", c.target, c.headers);
        EXPECT_FALSE(h.source);
        EXPECT_EQ(h.head_length, c.body.size());
        ASSERT_EQ(h.headers.size(), r.headers.size());
        for (std::size_t i = 0; i < r.headers.size(); ++i) {
            EXPECT_EQ(h.headers[i].name, r.headers[i].name);
            EXPECT_EQ(h.headers[i].value, r.headers[i].value);
        }
    }
}

// Compares paths only, so none of these files has to exist. Empty and "." segments vanish, even
// when written "%2e". A percent sign without two hex digits stays as it is, and "..." is an
// ordinary name. "ab:c" passes because two letters stand before the colon, unlike the single
// letter of a drive.
TEST(StaticResolve, AcceptedPathsStayBelowTheRoot) {
    const fs::path root = "public/dist";
    struct Case {
        const char* raw;
        fs::path expected;
    };
    for (const Case& c : {
             Case{"/", root},
             Case{"", root},
             Case{"/index.html", root / "index.html"},
             Case{"/sub//./page.txt", root / "sub" / "page.txt"},
             Case{"/%2e/index.html", root / "index.html"},
             Case{"/caf%C3%A9.txt", root / "caf\xc3\xa9.txt"},
             Case{"/a%20b", root / "a b"},
             Case{"/100%.txt", root / "100%.txt"},
             Case{"/%zz", root / "%zz"},
             Case{"/...", root / "..."},
             Case{"/ab:c", root / "ab:c"},
         }) {
        const auto got = http::resolve_static_path(c.raw, root);
        ASSERT_TRUE(got.has_value()) << c.raw;
        EXPECT_EQ(*got, c.expected) << c.raw;
    }
}

// The checks apply to the decoded text, so "/z%3A" is refused like "/c:". The last cases are
// invalid UTF-8: an overlong slash, a surrogate (U+D800), a value above U+10FFFF and a sequence
// cut short.
TEST(StaticResolve, RefusedPaths) {
    for (const char* raw : {"/..",           "/../x",        "/a/../../x",
                            "/%2e%2e/x",     "/.%2E/x",      "/a/%2F..%2Fsecret",
                            "/%2f",          "/..%5csecret", "/a\\b",
                            "/C:/x",         "/c:",          "/a:b",
                            "/z%3A",         "/%00",         "/a%00b",
                            "/%ff",          "/%c0%af",      "/%ed%a0%80",
                            "/%f4%90%80%80", "/%e2%82"}) {
        EXPECT_FALSE(http::resolve_static_path(raw, "public/dist").has_value()) << raw;
    }
}

// Formatting gives the first form only, while parsing takes all three to the same second; the
// two-digit year 94 is read as 1994.
TEST(StaticHttpDate, FormatsAndParsesTheThreeForms) {
    EXPECT_EQ(http::format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(http::format_http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(http::parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(http::parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
    EXPECT_EQ(http::parse_http_date("Sun Nov  6 08:49:37 1994"), 784111777);
    // Parsing is strict: the zone must be GMT, the day must exist in its month, hour 24 is out,
    // the day needs two digits and the month its capital.
    for (const char* bad : {"", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 31 Feb 1994 08:49:37 GMT",
                            "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 6 Nov 1994 08:49:37 GMT",
                            "Sun, 06 nov 1994 08:49:37 GMT", "1994-11-06T08:49:37Z"}) {
        EXPECT_FALSE(http::parse_http_date(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace kelmora::test
