#pragma once
// Runs the real server binary in a temporary working directory on a free port and talks to it
// over loopback with a small blocking HTTP client.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelmora::test {

inline constexpr const char* kTestSecret = "test-secret";
inline constexpr const char* kAdminPassword = "admin-password";
// bcrypt (cost 4) of kAdminPassword.
inline constexpr const char* kAdminHash =
    "$2b$04$abcdefghijklmnopqrstuu5rsgb6VmEURHqAUx7j0FWXlnroTUMnO";

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Why no answer came (status 0): the connection failed, was reset or closed, or timed out.
    std::string failure;
    // The first header of that name (any letter case), or "" when absent.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request already sent on a connection of its own; its answer is read when asked for, so
// that many requests can be in flight at once.
class SentRequest {
  public:
    SentRequest(int fd, bool head) : fd_(fd), head_(head) {}
    SentRequest(SentRequest&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), head_(other.head_) {}
    SentRequest& operator=(SentRequest&&) = delete;
    ~SentRequest();
    // Reads until the server closes or `timeout_ms` passes without data.
    HttpResponse answer(int timeout_ms = 10000);

  private:
    int fd_;
    bool head_;
};

struct ProcessResult {
    int exit_code = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

class TestServer {
  public:
    struct Options {
        // Environment overrides; nullopt removes the variable. Defaults: DATABASE_URL
        // (sqlite://<dir>/app.db?mode=rwc), JWT_SECRET, ADMIN_PASSWORD_HASH, APP_PORT (free).
        std::map<std::string, std::optional<std::string>> env;
        // Working directory to use (kept afterwards); a fresh temporary one when empty.
        std::filesystem::path dir;
        // Text written to a .env file in the working directory before the start.
        std::optional<std::string> dotenv;
        // Keep standard input open (the browser task waits); false closes it at once.
        bool keep_stdin_open = true;
        // Wait until the port accepts connections.
        bool wait_ready = true;
        // Standard output goes into a pipe that the test holds open and never reads (a
        // console that is stuck) instead of stdout.txt.
        bool stdout_unread = false;
        // Standard output goes into a pipe whose read end is already closed (a console that
        // went away, like `kelmora | tee log` after the tee ended).
        bool stdout_closed = false;
        // RLIMIT_FSIZE of the server process, in bytes, with SIGXFSZ ignored so that a write
        // past it fails with EFBIG instead of ending the process. Exit status 126 when the
        // limit cannot be set.
        std::optional<std::uint64_t> file_size_limit;
        // Runs the server in a mount namespace of its own, where a file system of that many
        // bytes (tmpfs) covers <dir>/disk: a disk that really fills up. The test process
        // reaches it through in_server(). Exit status 125 when the mounts are refused.
        std::optional<std::uint64_t> small_disk;
    };

    TestServer();
    explicit TestServer(Options options);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    HttpResponse request(const std::string& method, const std::string& target,
                         const std::string& body = {}, const Headers& headers = {});
    // The same request, sent without waiting for the answer.
    SentRequest send(const std::string& method, const std::string& target,
                     const std::string& body = {}, const Headers& headers = {});
    // With "Authorization: Bearer <token>" and, when a body is given,
    // "Content-Type: application/json".
    HttpResponse api(const std::string& method, const std::string& target,
                     const std::string& body = {}, const Headers& extra = {});
    // Sends the bytes as they are and returns the whole raw answer (read until the server
    // closes or `timeout_ms` passes without data).
    std::string raw(const std::string& bytes, int timeout_ms = 2000);

    // Writes to the server's standard input (the browser task's line).
    void send_stdin(const std::string& text);
    void close_stdin();

    // A token of the seeded administrator; safe to call from several threads.
    std::string token() const;
    const std::filesystem::path& dir() const { return dir_; }
    std::string db_path() const { return (dir_ / "app.db").string(); }
    std::uint16_t port() const { return port_; }
    int pid() const { return pid_; }
    // `path` as the running server process sees it (its own mounts included).
    std::string in_server(const std::filesystem::path& path) const;

    // SIGINT, then waits for the end; gives the exit status (128 + signal when killed).
    int stop();
    // Waits for the process to end by itself (fatal start-up errors).
    int wait_exit(int timeout_ms = 20000);
    bool running();
    std::string stdout_text() const;
    std::string stderr_text() const;
    // Standard output once it holds `text`, or as it is after `timeout_ms`: the server writes
    // its console lines on a thread of its own, a moment after the request that gave them.
    std::string stdout_holding(const std::string& text, int timeout_ms = 10000) const;

    // Starts the server with these options and waits for it to end (no SIGINT).
    static ProcessResult run_to_exit(Options options, int timeout_ms = 20000);

  private:
    void start(const Options& options);
    std::filesystem::path dir_;
    bool own_dir_ = false;
    std::uint16_t port_ = 0;
    int pid_ = -1;
    int stdin_fd_ = -1;
    int unread_stdout_fd_ = -1;
    std::optional<int> exit_code_;
};

// A client connection that carries one request after another (keep-alive). It connects again
// only after an answer that closed the connection ("Connection: close"); a kept connection that
// breaks is a failure of that request. Failures never throw: the answer has status 0 and says
// why in `failure`, and the next request starts on a new connection.
class HttpClient {
  public:
    explicit HttpClient(std::uint16_t port, int timeout_ms = 10000);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // `close` sends "Connection: close" and closes this side after the answer.
    HttpResponse request(const std::string& method, const std::string& target,
                         const std::string& body = {}, const Headers& headers = {},
                         bool close = false);

  private:
    void disconnect();
    std::uint16_t port_;
    int timeout_ms_;
    int fd_ = -1;
    std::string pending_;  // bytes read past the last answer
};

std::uint16_t free_port();
// Runs SQL directly on a database file (fixtures that write NULL or REAL values).
void exec_sql(const std::string& db_path, const std::string& sql);
// Every row of a query, each column as text ("NULL" for NULL).
std::vector<std::vector<std::string>> query_sql(const std::string& db_path, const std::string& sql);

}  // namespace kelmora::test
