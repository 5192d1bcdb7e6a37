/*
 * Runs the real server binary as a child process and speaks HTTP to it over loopback sockets. A
 * start picks a port, builds the environment, forks, redirects the standard streams and by default
 * waits until the child itself is seen listening. Requests then use either a fresh connection read
 * until it closes, or a kept connection whose surplus bytes stay buffered between calls. The
 * child's exit status is collected once and remembered, because a process can be reaped only once.
 * SQL helpers open the database file directly, beside the server.
 */
#include "test_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "auth/jwt.hpp"

extern char** environ;

namespace kelmora::test {
namespace fs = std::filesystem;

namespace {

bool iequals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // The casts keep tolower defined for bytes above 127, which are negative where char is signed.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A file that cannot be opened gives an empty text rather than an error.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns a descriptor the caller must close, or -1. SOCK_CLOEXEC keeps servers started later from
// inheriting the connection.
int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// False when the server stopped taking the bytes (it may close early, e.g. on an oversized
// body); errno tells why.
bool send_all(int fd, const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test. send may take only part of the bytes, so off tracks the rest.
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

std::string recv_until_close(int fd, int timeout_ms) {
    std::string out;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The timeout bounds each wait for more bytes, not the whole read.
        int r = ::poll(&p, 1, timeout_ms);
        // A timeout ends the loop just as a close or an error does; the caller gets what had
        // arrived and cannot tell which it was.
        if (r <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Turns raw bytes into a response. Without the blank line that ends the head it returns a
// default-constructed one. With head set it stops after the headers, which serves HEAD answers and
// also HttpClient, which needs the length before it has the body.
HttpResponse parse_response(const std::string& raw, bool head) {
    HttpResponse r;
    auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    std::istringstream lines(raw.substr(0, end));
    std::string line;
    std::getline(lines, line);
    // The code sits at index 9 of "HTTP/1.1 404 Not Found", so the line needs at least 12
    // characters.
    if (line.size() >= 12) r.status = std::stoi(line.substr(9, 3));
    while (std::getline(lines, line)) {
        // getline splits at the line feed only, so the carriage return is still there.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers.emplace_back(line.substr(0, colon), value);
    }
    std::string rest = raw.substr(end + 4);
    if (head) return r;
    if (r.has_header("Content-Length")) {
        auto len = std::stoul(r.header("Content-Length"));
        // substr stops at the end of the text, so an answer cut short gives a shorter body and no
        // error.
        r.body = rest.substr(0, len);
    } else {
        // Without a length the connection's end marks the body's end; the bytes are taken as they
        // stand.
        r.body = rest;
    }
    return r;
}

// Whether process `pid` holds a socket listening on `port` (so a test never talks to a server
// that another test started on the same port).
bool listens_on(int pid, std::uint16_t port) {
    // Works in two steps: collect the inodes of all sockets listening on the port, then look for
    // one of them among the process's open descriptors.
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // Skips the line of column headings.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
            f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >>
                inode;
            auto colon = local.rfind(':');
            // State 0A is a listening socket. The local address looks like "0100007F:1F90", with
            // the port in hexadecimal after the colon: 1F90 is 8080.
            if (colon == std::string::npos || state != "0A") continue;
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
        }
    }
    if (inodes.empty()) return false;
    std::error_code ec;
    // With an error_code, a process that is already gone gives an empty range instead of an
    // exception.
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        auto target = fs::read_symlink(e.path(), ec).string();
        // A link reads "socket:[12345]": 8 characters come before the number and one after it, so
        // a length of 14 leaves the 5 digits.
        if (target.starts_with("socket:[") && inodes.count(target.substr(8, target.size() - 9)))
            return true;
    }
    return false;
}

}  // namespace

// An absent header and an empty one both give an empty string; has_header tells them apart.
std::string HttpResponse::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return {};
}
bool HttpResponse::has_header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return true;
    return false;
}

std::uint16_t free_port() {
    // A random port rather than the kernel's next ephemeral one: tests run in parallel
    // processes, and the kernel hands a just-released port to the next asker.
    static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    for (;;) {
        // Gives a port from 20000 to 49999.
        auto port = static_cast<std::uint16_t>(20000 + rng() % 30000);
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(port);
        // Binding to every local address makes the probe fail when the port is taken on any of
        // them.
        bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return port;
    }
}

TestServer::TestServer() : TestServer(Options{}) {}
TestServer::TestServer(Options options) {
    // A port taken between the check and the server's bind ends the server with a binding
    // error; start again on another port then.
    const bool fixed_port = options.env.count("APP_PORT") > 0;
    // Attempts run from 0 to 5, so there are at most six starts.
    for (int attempt = 0;; ++attempt) {
        start(options);
        // A fixed port would only fail again, and without wait_ready nobody watched the start.
        // running() comes before stderr_text(), so the text is read after the server has ended and
        // is complete.
        if (fixed_port || !options.wait_ready || attempt == 5 || running() ||
            stderr_text().find("error binding") == std::string::npos)
            return;
        if (stdin_fd_ >= 0) ::close(stdin_fd_);
        stdin_fd_ = -1;
        // The old child has been reaped by running(). Its code must go, or the next running()
        // would report the new child as ended.
        exit_code_.reset();
        // A directory made here is replaced by a new one in start(); one the caller named is kept
        // and used again.
        if (own_dir_) {
            std::error_code ec;
            fs::remove_all(dir_, ec);
        }
    }
}

TestServer::~TestServer() {
    // Once exit_code_ is set the process has been reaped, and its number may belong to another
    // process by now.
    if (pid_ > 0 && !exit_code_) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    if (unread_stdout_fd_ >= 0) ::close(unread_stdout_fd_);
    // Comes after the kill and the wait, so the server no longer writes into the directory.
    if (own_dir_) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

void TestServer::start(const Options& options) {
    if (options.dir.empty()) {
        std::string tmpl = (fs::temp_directory_path() / "kelmora-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        own_dir_ = true;
    } else {
        dir_ = options.dir;
        fs::create_directories(dir_);
    }
    // The child changes into dir_ before it runs the server, so this file lies in its working
    // directory.
    if (options.dotenv) std::ofstream(dir_ / ".env", std::ios::binary) << *options.dotenv;

    port_ = free_port();
    std::map<std::string, std::optional<std::string>> env = {
        {"DATABASE_URL", "sqlite://" + db_path() + "?mode=rwc"},
        {"JWT_SECRET", kTestSecret},
        {"ADMIN_PASSWORD_HASH", kAdminHash},
        {"APP_PORT", std::to_string(port_)},
    };
    // A value of nullopt removes a variable: its key keeps the inherited one out below, and no new
    // entry is added for it.
    for (auto& [k, v] : options.env) env[k] = v;
    if (auto it = env.find("APP_PORT"); it != env.end() && it->second) {
        // Text that is not a number leaves port_ at the random port, while the child still gets
        // the text unchanged, so a test can try bad values.
        try {
            port_ = static_cast<std::uint16_t>(std::stoul(*it->second));
        } catch (...) {
        }
    }

    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        std::string key = kv.substr(0, kv.find('='));
        if (env.count(key)) continue;
        envs.push_back(kv);
    }
    for (auto& [k, v] : env)
        if (v) envs.push_back(k + "=" + *v);
    std::vector<char*> envp;
    // These pointers lead into envs, which must not change from here until the fork. execve needs
    // the closing null.
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);

    int in_pipe[2];
    // O_CLOEXEC keeps both ends out of any server started meanwhile; one that held the write end
    // would keep this child from seeing the end of its input. The copies made by dup2 do not carry
    // the flag, so the child's own standard streams survive execve.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // -1 means that standard output goes to the file instead of a pipe.
    int out_pipe[2] = {-1, -1};
    if ((options.stdout_unread || options.stdout_closed) && ::pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Closed before the fork, so that no process ever holds the read end.
    if (options.stdout_closed) ::close(std::exchange(out_pipe[0], -1));
    std::string out_path = (dir_ / "stdout.txt").string();
    std::string err_path = (dir_ / "stderr.txt").string();
    std::string dir = dir_.string();
    const std::optional<std::uint64_t> limit = options.file_size_limit;
    const std::string disk = (dir_ / "disk").string();
    std::string disk_options;
    if (options.small_disk) {
        // The mount point has to exist before the child mounts over it.
        fs::create_directories(disk);
        disk_options = "size=" + std::to_string(*options.small_disk);
    }

    // The strings the child needs are ready by now. Between fork and execve it must not allocate
    // memory: another thread of the test may have held the allocator's lock at the fork, and
    // nothing in the child would release it.
    pid_ = ::fork();
    if (pid_ == 0) {
        // The server starts with SIGPIPE as a shell gives it, whatever the test process (or
        // whoever started it) did with it: at its default and not blocked.
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &default_action, nullptr);
        sigset_t pipe_signal;
        ::sigemptyset(&pipe_signal);
        ::sigaddset(&pipe_signal, SIGPIPE);
        ::sigprocmask(SIG_UNBLOCK, &pipe_signal, nullptr);
        ::dup2(in_pipe[0], 0);
        // Truncating means that the texts read later come from this start only, even in a reused
        // directory. When a pipe takes standard output, stdout.txt still exists but stays empty.
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out_pipe[1] >= 0 ? out_pipe[1] : out, 1);
        ::dup2(err, 2);
        // A child that cannot mount ends with 125; 126 stands for the file size limit and 127 for
        // chdir or execve. _exit keeps the child from running the test process's exit handlers and
        // flushing its buffers.
        if (!disk_options.empty()) {
            // Private mounts, so that nothing of this reaches the test's own namespace.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("kelmora-disk", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                        disk_options.c_str()) != 0)
                ::_exit(125);
        }
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // server.
        if (limit) {
            // Lowering the soft limit is always allowed; an ignored signal stays ignored
            // across execve.
            rlimit fsize{};
            ::getrlimit(RLIMIT_FSIZE, &fsize);
            fsize.rlim_cur = static_cast<rlim_t>(*limit);
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0 || ::sigaction(SIGXFSZ, &ignore, nullptr))
                ::_exit(126);
        }
        // Comes before execve, so KELMORA_BINARY has to be a path that still holds from this
        // directory.
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        char* argv[] = {const_cast<char*>(KELMORA_BINARY), nullptr};
        ::execve(KELMORA_BINARY, argv, envp.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    stdin_fd_ = in_pipe[1];
    // The child must be the only holder of the write end. The read end is kept open but never
    // read, so the pipe can fill up; with stdout_closed it is already -1.
    if (out_pipe[1] >= 0) {
        ::close(out_pipe[1]);
        // Left over from an earlier attempt of the constructor.
        if (unread_stdout_fd_ >= 0) ::close(unread_stdout_fd_);
        unread_stdout_fd_ = out_pipe[0];
    }
    // Closing the only write end gives the server the end of its input at once.
    if (!options.keep_stdin_open) {
        ::close(stdin_fd_);
        stdin_fd_ = -1;
    }
    if (!options.wait_ready) return;
    // Neither an early exit nor a passed deadline is reported here; callers see them through
    // running() or a failing request.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!running()) return;
        if (listens_on(pid_, port_)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool TestServer::running() {
    // Asking waitpid again after the child was reaped would fail, so the stored code answers.
    if (exit_code_) return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        // A signal is reported as a shell does it: SIGKILL, number 9, gives 137.
        exit_code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

// Polls until the server ends. One that outlives the timeout is killed and reported as -1, which
// no real exit gives, since those codes are 0 or more.
int TestServer::wait_exit(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            ::waitpid(pid_, &st, 0);
            exit_code_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return *exit_code_;
}

int TestServer::stop() {
    // SIGINT leaves the server to end by itself, and wait_exit kills it if that takes too long.
    // For a server that has already ended, the stored code comes back.
    if (running()) ::kill(pid_, SIGINT);
    return wait_exit();
}

// Names a file as the server sees it, including the small disk that is mounted only in its own
// namespace: "/tmp/x/disk/a" becomes "/proc/<pid>/root/tmp/x/disk/a". Such a path works only while
// the process lives.
std::string TestServer::in_server(const fs::path& path) const {
    return "/proc/" + std::to_string(pid_) + "/root" + fs::absolute(path).string();
}

std::string TestServer::stdout_text() const {
    return read_file(dir_ / "stdout.txt");
}
std::string TestServer::stderr_text() const {
    return read_file(dir_ / "stderr.txt");
}

// Returns the last text read even when the time runs out, so the caller still has to check for
// what it wanted.
std::string TestServer::stdout_holding(const std::string& text, int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::string out = stdout_text();
        if (out.find(text) != std::string::npos || std::chrono::steady_clock::now() > deadline)
            return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ProcessResult TestServer::run_to_exit(Options options, int timeout_ms) {
    // Makes the constructor return after a single start, without watching for a listening port.
    options.wait_ready = false;
    TestServer s(std::move(options));
    ProcessResult r;
    r.exit_code = s.wait_exit(timeout_ms);
    // Both files must be read before s is destroyed, which may delete its directory.
    r.out = s.stdout_text();
    r.err = s.stderr_text();
    return r;
}

void TestServer::send_stdin(const std::string& text) {
    // Does nothing unless keep_stdin_open left the pipe open. The odd cast only quiets the warning
    // about the unused result.
    if (stdin_fd_ >= 0) (void)!::write(stdin_fd_, text.data(), text.size());
}

void TestServer::close_stdin() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    // Without the -1 the destructor would close the same number again, which may belong to another
    // file by then.
    stdin_fd_ = -1;
}

std::string TestServer::token() const {
    // The signing key is one global of the token code; writer threads of a test share it.
    static std::mutex key_mutex;
    std::lock_guard lock(key_mutex);
    // This is the secret that start() gives the server by default. With another JWT_SECRET in
    // options.env the two no longer match.
    auth::set_signing_key(kTestSecret);
    auto t = auth::generate_token("1");
    return t ? t.value() : std::string();
}

std::string TestServer::raw(const std::string& bytes, int timeout_ms) {
    int fd = connect_loopback(port_);
    if (fd < 0) return {};
    // The result is ignored on purpose: a server may answer and close before it has taken
    // everything, and that answer is still worth reading.
    send_all(fd, bytes);
    std::string out = recv_until_close(fd, timeout_ms);
    ::close(fd);
    return out;
}

SentRequest::~SentRequest() {
    if (fd_ >= 0) ::close(fd_);
}

// Can be used once: it gives up the descriptor, and a second call returns an empty response, as
// does a request that never connected.
HttpResponse SentRequest::answer(int timeout_ms) {
    if (fd_ < 0) return {};
    std::string out = recv_until_close(fd_, timeout_ms);
    ::close(std::exchange(fd_, -1));
    return parse_response(out, head_);
}

// Sends without waiting for the answer, so a test can have several requests under way at once.
SentRequest TestServer::send(const std::string& method, const std::string& target,
                             const std::string& body, const Headers& headers) {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
    if (!body.empty() || method == "POST" || method == "PUT")
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // recv_until_close needs the server to close the connection; otherwise it would wait out its
    // timeout.
    req += "Connection: close\r\n\r\n";
    req += body;
    int fd = connect_loopback(port_);
    if (fd >= 0) send_all(fd, req);
    return SentRequest(fd, method == "HEAD");
}

HttpResponse TestServer::request(const std::string& method, const std::string& target,
                                 const std::string& body, const Headers& headers) {
    return send(method, target, body, headers).answer();
}

HttpResponse TestServer::api(const std::string& method, const std::string& target,
                             const std::string& body, const Headers& extra) {
    Headers h{{"Authorization", "Bearer " + token()}};
    if (!body.empty()) h.emplace_back("Content-Type", "application/json");
    // Appended, not replaced: an extra header named like one above is sent in addition to it.
    for (const auto& e : extra) h.push_back(e);
    return request(method, target, body, h);
}

// No connection is made until the first request.
HttpClient::HttpClient(std::uint16_t port, int timeout_ms) : port_(port), timeout_ms_(timeout_ms) {}

HttpClient::~HttpClient() {
    disconnect();
}

void HttpClient::disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Bytes from the old connection must not be taken for the start of an answer on a new one.
    pending_.clear();
}

HttpResponse HttpClient::request(const std::string& method, const std::string& target,
                                 const std::string& body, const Headers& headers, bool close) {
    // Every failure drops the connection, so the next request starts on a new one. The callers
    // build their text from errno before this runs, since the close inside could change it.
    auto failed = [this](std::string why) {
        disconnect();
        HttpResponse r;
        r.failure = std::move(why);
        return r;
    };
    if (fd_ < 0) {
        fd_ = connect_loopback(port_);
        if (fd_ < 0) return failed(std::string("connect: ") + std::strerror(errno));
    }
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
    if (!body.empty() || method == "POST" || method == "PUT")
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (close) req += "Connection: close\r\n";
    req += "\r\n";
    req += body;
    if (!send_all(fd_, req)) return failed(std::string("send: ") + std::strerror(errno));

    // One deadline covers the whole answer; each wait below gets only the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
    // Reads more bytes into pending_; an empty text means some arrived.
    auto read_more = [&]() -> std::string {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd p{fd_, POLLIN, 0};
        // The check comes first because poll takes a negative timeout as no limit at all.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return "no answer within " + std::to_string(timeout_ms_) + " ms";
        char buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0) return std::string("receive: ") + std::strerror(errno);
        if (n == 0) return "closed by the server";
        pending_.append(buf, static_cast<std::size_t>(n));
        return {};
    };
    std::size_t head_end;
    while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
        if (auto why = read_more(); !why.empty())
            return failed(why + (pending_.empty() ? " before the answer" : " within the head"));
    }
    const bool head = method == "HEAD";
    // Parses the head alone, to learn how many body bytes to wait for.
    HttpResponse r = parse_response(pending_.substr(0, head_end + 4), true);
    std::size_t length = 0;
    bool until_close = false;
    if (!head && r.status != 204 && r.status != 304) {
        if (r.has_header("Content-Length"))
            length = std::stoul(r.header("Content-Length"));
        else
            until_close = true;
    }
    // With the blank line at 100 and a length of 20, the answer is complete at 124 bytes.
    while (until_close || pending_.size() < head_end + 4 + length) {
        if (auto why = read_more(); !why.empty()) {
            // Compares with the text that read_more returns, so the two must keep the same words.
            // Without a Content-Length the close is the regular end of the body; with one it means
            // a cut answer.
            if (until_close && why == "closed by the server") break;
            return failed(why + " within the body");
        }
    }
    const std::size_t total = until_close ? pending_.size() : head_end + 4 + length;
    r = parse_response(pending_.substr(0, total), head);
    // Bytes after this answer stay for the next request on the connection.
    pending_.erase(0, total);
    if (close || until_close || iequals(r.header("Connection"), "close")) disconnect();
    return r;
}

void exec_sql(const std::string& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    // Without the create flag a wrong path fails instead of leaving a new empty database. A failed
    // open can still hand back a handle, which has to be closed.
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + db_path);
    }
    // The server may hold a lock on the same file, so a busy database is tried for up to 5
    // seconds.
    sqlite3_busy_timeout(db, 5000);
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // Copied before sqlite3_free releases the text, so that everything is released before the
    // throw.
    std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("exec_sql: " + msg);
}

// Runs one statement on a read-only connection and returns its rows as text. A NULL looks the same
// as the string "NULL".
std::vector<std::vector<std::string>> query_sql(const std::string& db_path,
                                                const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::vector<std::string>> rows;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + db_path);
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        std::string msg = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("query_sql: " + msg);
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            if (sqlite3_column_type(st, i) == SQLITE_NULL) {
                row.emplace_back("NULL");
            } else {
                auto* t = sqlite3_column_text(st, i);
                // Passing the length keeps text with zero bytes inside whole.
                row.emplace_back(reinterpret_cast<const char*>(t),
                                 static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
            }
        }
        rows.push_back(std::move(row));
    }
    // Must come before sqlite3_close, which refuses to close a connection that still has an open
    // statement.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

}  // namespace kelmora::test
