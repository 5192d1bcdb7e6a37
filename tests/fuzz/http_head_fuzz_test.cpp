// Bounded random testing of the whole request path: the real router, a migrated database and
// the front end behind the server on a loopback port, fed mutated requests over plain
// sockets. Whatever arrives, what comes back is a sequence of well-formed answers with
// statuses the server gives, or nothing; and a normal request is still served afterwards.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/migration.hpp"
#include "app/router.hpp"
#include "auth/jwt.hpp"
#include "core/text.hpp"
#include "db_support.hpp"
#include "fuzz_support.hpp"
#include "http/app.hpp"
#include "http/static_files.hpp"
#include "http_support.hpp"
#include "static_support.hpp"
#include "test_server.hpp"

namespace kelmora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1'700'000'000;  // the stored tokens are signed for this time
constexpr std::string_view kIndexPage = "<!doctype html><title>front</title>";

// Every final status the server, the router, the access check, the body readers, the handlers
// and the front end give.
const std::set<int> kFinalStatuses = {200, 201, 206, 304, 307, 400, 401, 404,
                                      405, 412, 413, 415, 416, 422, 431, 500};

// ---- a client on plain sockets, bounded in time ----

struct Exchange {
    std::string bytes;  // everything the server sent before it closed or reset the connection
    bool timed_out = false;
};

// Sends `request`, ends the sending side, and reads until the server closes, goes quiet for
// `idle` or `total` has passed.
Exchange exchange(std::uint16_t port, std::string_view request, std::chrono::milliseconds idle = 3s,
                  std::chrono::milliseconds total = 10s) {
    Exchange out;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ADD_FAILURE() << "socket: " << std::strerror(errno);
        return out;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ADD_FAILURE() << "connect: " << std::strerror(errno);
        ::close(fd);
        return out;
    }
    const timeval send_limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may stop reading and close early
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    const auto deadline = Clock::now() + total;
    char buf[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0ms || ::poll(&p, 1, static_cast<int>(std::min(left, idle).count())) <= 0) {
            out.timed_out = true;
            break;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// ---- reading the answers back ----

struct Answer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    const std::string* header(std::string_view name) const {
        for (const auto& [n, v] : headers)
            if (kelmora::iequals(n, name)) return &v;
        return nullptr;
    }
};

bool token_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// What the request allows in the answers.
struct Allowed {
    bool http10 = false;  // "HTTP/1.0" status lines
    bool head = false;    // answers to HEAD, whose length announces a body that is not sent
};

// Splits what the server sent into answers; the reason when it is not a sequence of whole,
// well-formed answers. (A connection the server resets still delivers what was sent before:
// the server closes only after its answer is written.)
std::optional<std::string> read_answers(std::string_view in, Allowed allowed,
                                        std::vector<Answer>& out) {
    std::size_t pos = 0;
    while (pos < in.size()) {
        Answer a;
        const auto head_end = in.find("\r\n\r\n", pos);
        if (head_end == std::string_view::npos)
            return "an answer head without its end: " + std::string(in.substr(pos, 200));
        const std::string_view head = in.substr(pos, head_end + 2 - pos);
        pos = head_end + 4;

        const auto line_end = head.find("\r\n");
        const std::string_view line = head.substr(0, line_end);
        const bool version_ok =
            line.starts_with("HTTP/1.1 ") || (allowed.http10 && line.starts_with("HTTP/1.0 "));
        if (!version_ok || line.size() < 13 || line[12] != ' ' ||
            !std::isdigit(static_cast<unsigned char>(line[9])) ||
            !std::isdigit(static_cast<unsigned char>(line[10])) ||
            !std::isdigit(static_cast<unsigned char>(line[11])))
            return "a malformed status line: " + std::string(line);
        for (unsigned char c : line.substr(13))
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                return "a control byte in the reason: " + std::string(line);
        a.status = std::stoi(std::string(line.substr(9, 3)));
        if (a.status != 100 && !kFinalStatuses.count(a.status))
            return "an unexpected status: " + std::string(line);

        for (std::size_t at = line_end + 2; at < head.size();) {
            const auto next = head.find("\r\n", at);
            const std::string_view field = head.substr(at, next - at);
            at = next + 2;
            const auto colon = field.find(':');
            if (colon == 0 || colon == std::string_view::npos)
                return "a malformed header line: " + std::string(field);
            for (char c : field.substr(0, colon))
                if (!token_char(c)) return "a malformed header name: " + std::string(field);
            std::string_view value = field.substr(colon + 1);
            if (value.starts_with(' ')) value.remove_prefix(1);
            for (unsigned char c : value)
                if ((c < 0x20 && c != '\t') || c == 0x7F)
                    return "a control byte in a header value: " + std::string(field);
            a.headers.emplace_back(std::string(field.substr(0, colon)), std::string(value));
        }
        if (a.header("Transfer-Encoding")) return "an answer with Transfer-Encoding";

        if (a.status == 100) {
            if (!a.headers.empty()) return "an interim answer with headers";
            if (pos >= in.size()) return "an interim answer without a final one";
            continue;  // its final answer follows
        }
        if (a.status != 204 && a.status != 304) {
            const std::string* length = a.header("Content-Length");
            if (!length || length->empty() ||
                length->find_first_not_of("0123456789") != std::string::npos)
                return "an answer without a valid Content-Length";
            const std::size_t n = std::stoul(*length);
            const std::string_view rest = in.substr(pos);
            // A HEAD answer announces the length without the body: the next answer (or the
            // end) follows at once.
            const bool head_answer =
                allowed.head && n > 0 &&
                (rest.empty() || rest.starts_with("HTTP/1.1 ") || rest.starts_with("HTTP/1.0 "));
            if (!head_answer) {
                if (rest.size() < n) return "a body shorter than its Content-Length";
                a.body = std::string(rest.substr(0, n));
                pos += n;
            }
        }
        const std::string* connection = a.header("Connection");
        const bool closing = connection && kelmora::iequals(*connection, "close");
        out.push_back(std::move(a));
        if (closing && pos < in.size()) return "bytes after an answer that closes";
    }
    return std::nullopt;
}

// ---- mutation ----

using Gen = test::FuzzRandom;

std::vector<std::string> make_pieces(const std::string& token) {
    std::string many_headers;
    for (int i = 0; i < 60; ++i) many_headers += "X-M" + std::to_string(i) + ": v\r\n";
    // clang-format off
    return {
        "\r\n", "\n", "\r", "\r\n\r\n", std::string(1, '\0'), " ", "\t", ":",
        "%", "%00", "%2F", "%2e%2e", "%zz", "%E2%82%AC", "?", "??", "#", "/", "//", "/..", "\\", "*",
        "HTTP/1.0", "HTTP/1.1", "HTTP/2.0", "HTTP/0.9", "HTTP/1.1\r\n", "http/1.1",
        "GET ", "HEAD ", "POST ", "PUT ", "DELETE ", "OPTIONS ", "PATCH ", "CONNECT ", "get ",
        "/api/", "/api/users", "/api/rekanan/", "/index.html", "/login", "/sub/", "Host: x\r\n",
        "Content-Length: 0\r\n", "Content-Length: 5\r\n", "Content-Length: -1\r\n",
        "Content-Length: 18446744073709551616\r\n", "Content-Length: 3000000\r\n",
        "Content-Length: 1, 1\r\n", "Transfer-Encoding: chunked\r\n",
        "Transfer-Encoding: gzip, chunked\r\n", "Transfer-Encoding: identity\r\n",
        "0\r\n\r\n", "5\r\nabcde\r\n", "ffffffffffffffffff\r\n", "-1\r\n",
        "Expect: 100-continue\r\n", "Expect: 100-CONTINUE\r\n",
        "Connection: close\r\n", "Connection: keep-alive\r\n",
        "Connection: upgrade\r\nUpgrade: websocket\r\n", " folded\r\n", "\t folded\r\n",
        "Content-Type: application/json\r\n", "Content-Type: multipart/form-data; boundary=fz\r\n",
        "Authorization: Bearer " + token + "\r\n", "Authorization: bearer x\r\n",
        "Range: bytes=0-1,3-\r\n", "Range: bytes=-0\r\n", "If-None-Match: *\r\n",
        "If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n",
        "{", "}", "\"", "[]", "null", "\xC3\xA9", "\xFF", "\x7F",
        std::string(300, 'a'), std::string(9000, 'b'), many_headers,
    };
    // clang-format on
}

std::string mutate(std::string s, Gen& g, const std::vector<std::string>& pieces) {
    // Mostly one change, so that many requests still get past the head to the handlers.
    for (std::size_t rounds = g.chance(60) ? 1 : 2 + g.below(3); rounds > 0; --rounds) {
        const std::size_t at = g.below(s.size() + 1);
        switch (g.below(9)) {
            case 0:
                if (at < s.size()) s[at] = g.byte();
                break;
            case 1:
            case 2:
                s.insert(at, pieces[g.below(pieces.size())]);
                break;
            case 3:
                s.erase(at, 1 + g.below(g.chance(80) ? 8 : 200));
                break;
            case 4:
                s.insert(at, s.substr(at, g.below(g.chance(80) ? 32 : 2000)));
                break;
            case 5:
                s.resize(at);
                break;
            case 6:
                if (at < s.size() && std::isalpha(static_cast<unsigned char>(s[at]))) s[at] ^= 0x20;
                break;
            case 7: {
                // Two lines change places.
                std::vector<std::string> lines;
                for (std::size_t p = 0; p <= s.size();) {
                    auto e = s.find('\n', p);
                    if (e == std::string::npos) e = s.size();
                    lines.push_back(s.substr(p, e + 1 - p));
                    p = e + 1;
                }
                if (lines.size() > 1)
                    std::swap(lines[g.below(lines.size())], lines[g.below(lines.size())]);
                s.clear();
                for (const auto& l : lines) s += l;
                break;
            }
            default: {
                // The whole request once more: pipelined.
                s += s.substr(0, g.below(s.size() + 1));
                break;
            }
        }
    }
    return s;
}

// ---- chunked bodies ----

// Chunk extensions: names with and without values, quoted values, broken ones, and now and
// then one long enough to meet the bound of a chunk-size line.
std::string chunk_extensions(Gen& g) {
    std::string out;
    for (std::size_t n = g.chance(50) ? 0 : 1 + g.below(3); n > 0; --n) {
        out += ';' + g.text(10, "abcxyz019-_!#~");
        switch (g.below(6)) {
            case 0:
                break;
            case 1:
                out += '=' + g.text(10, "abc123.-");
                break;
            case 2:
                out += "=\"" + g.text(16, "ab c;=\\\"\t") + '"';
                break;
            case 3:
                out += g.pick(" \t\r\n,=\"\x80");
                break;
            case 4:
                out += '=' + std::string(3900 + g.below(400), 'e');
                break;
            default:
                out += '=' + g.bytes(1 + g.below(6));
        }
    }
    return out;
}

// Trailer fields, from none to more than the server keeps, and one far beyond what its HTTP
// library stores in a field.
std::string trailer_fields(Gen& g) {
    std::string out;
    switch (g.below(8)) {
        case 0:
        case 1:
            break;
        case 2:
            out = "X: " + std::string(60000 + g.below(20000), 't') + "\r\n";
            break;
        case 3:
            for (std::size_t i = 0, n = 150 + g.below(150); i < n; ++i)
                out += "T" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
            break;
        case 4:
            out = "X-Long: " + std::string(7500 + g.below(1500), 'l') + "\r\n";
            break;
        default:
            for (std::size_t n = 1 + g.below(4); n > 0; --n) {
                static const char* const kFields[] = {
                    "X-Checksum: abc",   "Content-Length: 5", "Transfer-Encoding: chunked",
                    "Connection: close", "Expires: never",    "no colon here",
                    " folded: x",        "X-Empty:",          "Bad Name: v",
                };
                out += std::string(kFields[g.below(std::size(kFields))]) + "\r\n";
            }
    }
    return out;
}

// `payload` cut into chunks (size lines in either letter case, now and then with leading
// zeros), the last chunk, trailers and the end.
std::string chunked(Gen& g, std::string_view payload) {
    std::string out;
    while (!payload.empty()) {
        const std::size_t n = std::min(payload.size(), 1 + g.below(g.chance(80) ? 40 : 70000));
        char size[32];
        std::snprintf(size, sizeof size, g.chance(50) ? "%zx" : "%zX", n);
        if (g.chance(5)) out += std::string(g.chance(30) ? 4000 + g.below(400) : 3, '0');
        out += size + chunk_extensions(g) + "\r\n";
        out.append(payload.substr(0, n)) += "\r\n";
        payload.remove_prefix(n);
    }
    out += g.chance(90) ? "0" : "000";
    out += chunk_extensions(g) + "\r\n" + trailer_fields(g) + "\r\n";
    return out;
}

// A request with a chunked body to a route that reads its body (JSON, the login, the
// upload) or one that leaves it unread (the front end, a list).
std::string chunked_request(Gen& g, const std::string& token) {
    const std::string auth = "Authorization: Bearer " + token + "\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    struct Route {
        std::string head;
        std::string payload;
    };
    const std::string filler(g.chance(10) ? 70000 + g.below(10000) : 0, ' ');
    const Route routes[] = {
        {"POST /api/gtk HTTP/1.1\r\n" + auth + json,
         R"({"nip":"1","nama":"A","jabatan":"guru","status":"aktif"})" + filler},
        {"PUT /api/rekanan/1 HTTP/1.1\r\n" + auth + json, "[\"a\",\"b\"," + filler + "]"},
        {"POST /login HTTP/1.1\r\n" + json, R"({"username":"nobody","password":"x"})"},
        {"POST /api/kopsekolah HTTP/1.1\r\n" + auth +
             "Content-Type: multipart/form-data; boundary=fz\r\n",
         "--fz\r\nContent-Disposition: form-data; name=\"f\"; filename=\"k.gif\"\r\n\r\n" + filler +
             "\r\n--fz--\r\n"},
        {"GET / HTTP/1.1\r\n", filler + "unread"},
        {"GET /api/rekanan HTTP/1.1\r\n" + auth, "unread"},
    };
    const Route& route = routes[g.below(std::size(routes))];
    std::string out = route.head + "Host: t\r\nTransfer-Encoding: chunked\r\n";
    if (g.chance(15)) out += "Expect: 100-continue\r\n";
    if (g.chance(20)) out += "Connection: close\r\n";
    out += "\r\n" + chunked(g, route.payload);
    // What follows on the same connection must be answered as its own request, or not at all.
    if (g.chance(30)) out += "GET /app.js HTTP/1.1\r\nHost: t\r\n\r\n";
    return out;
}

// ---- the server under test ----

// The working directory for the length of a test: the front end and uploads live below it.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const fs::path& dir) : saved_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~WorkingDirectory() {
        std::error_code ec;
        fs::current_path(saved_, ec);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  private:
    fs::path saved_;
};

class HttpHeadFuzz : public ::testing::Test {
  protected:
    void SetUp() override {
        auth::set_signing_key(kTestSecret);
        auth::set_clock([] { return kNow; });
        token_ = auth::generate_token("1").value();
        write_file(dir_.path() / http::kStaticRoot / "index.html", kIndexPage);
        write_file(dir_.path() / http::kStaticRoot / "sub" / "index.html", "sub");
        write_file(dir_.path() / http::kStaticRoot / "app.js", "console.log(1)");
        cwd_.emplace(dir_.path());
        pool_ = open_file_pool(dir_.file("app.db"));
        ASSERT_TRUE(pool_);
        auto migrated = run_migrations(*pool_, kAdminHash);
        ASSERT_TRUE(migrated) << migrated.error().text;
        router_ = build_router(*pool_);
        server_ =
            std::make_unique<http::testing::RunningServer>(http::make_app(router_, static_files_));
    }
    void TearDown() override {
        server_.reset();
        if (pool_) pool_->close();
        cwd_.reset();
        auth::set_clock(nullptr);
    }

    // Sends the bytes and checks what comes back; the answers, for further checks.
    std::vector<Answer> send_and_check(const std::string& request) {
        const Exchange ex = exchange(server_->server().port(), request);
        EXPECT_FALSE(ex.timed_out) << "the server neither answered nor closed";
        std::vector<Answer> answers;
        Allowed allowed;
        allowed.http10 = request.find("HTTP/1.0") != std::string::npos;
        allowed.head = request.find("HEAD") != std::string::npos;
        const auto error = read_answers(ex.bytes, allowed, answers);
        EXPECT_FALSE(error) << *error << "\nanswer bytes: " << ex.bytes.substr(0, 2000);
        return answers;
    }

    // A normal exchange on one connection: a guarded list, a refusal and a front-end file.
    void check_normal_service() {
        const std::string request =
            "GET /api/rekeningbelanja HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " + token_ +
            "\r\n\r\nGET /api/users HTTP/1.1\r\nHost: t\r\n\r\n"
            "GET /index.html HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
        const auto answers = send_and_check(request);
        ASSERT_EQ(answers.size(), 3u);
        EXPECT_EQ(answers[0].status, 200);
        EXPECT_TRUE(answers[0].body.starts_with("{\"message\":")) << answers[0].body;
        EXPECT_EQ(answers[1].status, 401);
        EXPECT_EQ(answers[1].body, "");
        EXPECT_EQ(answers[2].status, 200);
        EXPECT_EQ(answers[2].body, kIndexPage);
    }

    // Sends `n` requests made by `next()`, each on a connection of its own, checking every
    // answer and, after every hundred, that normal requests are still served.
    template <class Next>
    void send_all(int n, Next next) {
        for (int i = 0; i < n; ++i) {
            const std::string request = next();
            SCOPED_TRACE("iteration " + std::to_string(i) +
                         ", request: " + request.substr(0, 2000));
            send_and_check(request);
            if (HasFailure()) return;
            if (i % 100 == 99) {
                SCOPED_TRACE("normal service after iteration " + std::to_string(i));
                check_normal_service();
                if (HasFailure()) return;
            }
        }
        check_normal_service();
    }

    DbTempDir dir_;
    std::optional<WorkingDirectory> cwd_;
    db::DbPoolPtr pool_;
    http::Router router_;
    std::function<http::Task(http::Request&)> static_files_ = [](http::Request& req) {
        return http::serve_static(req, http::kStaticRoot);
    };
    std::unique_ptr<http::testing::RunningServer> server_;
    std::string token_;
};

TEST_F(HttpHeadFuzz, MutatedRequestsGetWellFormedAnswers) {
    const std::vector<std::string> seeds = load_corpus_bytes("http_head_fuzz");
    ASSERT_FALSE(seeds.empty());
    const std::vector<std::string> pieces = make_pieces(token_);
    check_normal_service();

    Gen g(fuzz_seed(20240611));
    // Each iteration is a connection through the whole server: a quarter of the usual count.
    const int n = std::max(1, fuzz_iterations(20000) / 4);
    send_all(n, [&] {
        const std::string& seed = seeds[g.below(seeds.size())];
        return g.chance(10) ? seed : mutate(seed, g, pieces);
    });
}

TEST_F(HttpHeadFuzz, ChunkedBodiesWithExtensionsAndTrailers) {
    const std::vector<std::string> pieces = make_pieces(token_);
    Gen g(fuzz_seed(20250302));
    // Each iteration is a connection through the whole server, some with bodies of 70 KB.
    const int n = std::max(1, fuzz_iterations(20000) / 25);
    send_all(n, [&] {
        std::string request = chunked_request(g, token_);
        if (g.chance(30)) request = mutate(std::move(request), g, pieces);
        return request;
    });
}

}  // namespace
}  // namespace kelmora::test
