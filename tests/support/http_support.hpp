/*
 * Runs the HTTP server inside the test process and talks to it over a real loopback socket.
 * Requests are put together as text, and answers are cut out of a buffer of bytes received but not
 * yet consumed, so several answers can follow each other on one connection. The checks for a
 * closed connection and for an early answer look at that buffer before they touch the socket.
 * Client calls block the calling thread, and no lock protects the buffer.
 */
#pragma once
// In-process HTTP server on an ephemeral port, and a small blocking client that speaks raw
// HTTP/1.1 so tests see exactly what goes over the wire.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/server.hpp"

namespace kelmora::http::testing {

// A Server bound to a free port, its io_context run by four threads.
class RunningServer {
  public:
    explicit RunningServer(Server::App app, ServerLimits limits = {})
        : server_(ioc_, std::move(app), {}, limits) {
        auto err = server_.bind(0);
        // A throw here skips the destructor, which is fine only because no thread has been started
        // yet: destroying a joinable std::thread ends the program.
        if (err) throw std::runtime_error("bind: " + *err);
        server_.start();
        for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { ioc_.run(); });
    }
    ~RunningServer() {
        // The threads work on ioc_ and server_, so they are joined here, before those members are
        // destroyed.
        server_.shutdown();
        ioc_.stop();
        for (auto& t : threads_) t.join();
    }
    Server& server() { return server_; }
    boost::asio::io_context& ioc() { return ioc_; }
    std::uint16_t port() const { return server_.port(); }

  private:
    // Declared before server_, which is constructed from it and is destroyed first.
    boost::asio::io_context ioc_;
    Server server_;
    std::vector<std::thread> threads_;
};

struct Reply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (any letter case), or nullopt.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [n, v] : headers) {
            // std::equal reads as many characters from the second name as the first one has, so
            // the lengths must match before it runs.
            if (n.size() == name.size() &&
                std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                })) {
                return v;
            }
        }
        return std::nullopt;
    }
};

class Client {
  public:
    explicit Client(std::uint16_t port) : socket_(ioc_) {
        // Client uses this socket only through synchronous calls, so its ioc_ is never run.
        socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    }

    void send(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }

    // Sends one request; `headers` are whole lines without CRLF. A body gets its
    // Content-Length.
    void send_request(std::string_view method, std::string_view target,
                      const std::vector<std::string>& headers = {}, std::string_view body = {},
                      bool with_length = true) {
        std::string out;
        out.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: test\r\n");
        for (const auto& h : headers) out.append(h).append("\r\n");
        // POST and PUT announce a length of 0 even for an empty body. With with_length false a
        // test can leave the length out or pass its own line in headers.
        if (with_length && (!body.empty() || method == "POST" || method == "PUT")) {
            out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
        }
        out.append("\r\n").append(body);
        send(out);
    }

    // Reads one answer; an answer to HEAD has no body whatever its Content-Length says.
    Reply read_reply(bool head = false) {
        auto end = read_until("\r\n\r\n");
        std::string head_text = pending_.substr(0, end);
        // The 4 covers the CRLFCRLF that ends the head; what stays in pending_ begins with the
        // body.
        pending_.erase(0, end + 4);
        Reply r;
        auto line_end = head_text.find("\r\n");
        std::string status_line = head_text.substr(0, line_end);
        // In "HTTP/1.1 200 OK" the code is the three characters from index 9.
        r.status = std::stoi(status_line.substr(9, 3));
        std::size_t pos = line_end == std::string::npos ? head_text.size() : line_end + 2;
        while (pos < head_text.size()) {
            auto next = head_text.find("\r\n", pos);
            if (next == std::string::npos) next = head_text.size();
            std::string line = head_text.substr(pos, next - pos);
            auto colon = line.find(':');
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            r.headers.emplace_back(line.substr(0, colon), value);
            pos = next + 2;
        }
        // Interim 1xx answers, 204 and 304 carry no body, so the next answer starts right after
        // their head. Any other answer must name its length, because this client has no other way
        // to find the end of the body.
        if (!head && r.status >= 200 && r.status != 204 && r.status != 304) {
            auto length = r.header("Content-Length");
            if (!length) throw std::runtime_error("answer without Content-Length");
            std::size_t n = std::stoul(*length);
            fill(n);
            // Only n bytes are taken; anything after them belongs to the next answer.
            r.body = pending_.substr(0, n);
            pending_.erase(0, n);
        }
        return r;
    }

    Reply request(std::string_view method, std::string_view target,
                  const std::vector<std::string>& headers = {}, std::string_view body = {}) {
        send_request(method, target, headers, body);
        return read_reply(method == "HEAD");
    }

    // True when the server has closed the connection and sent nothing more.
    bool closed_by_server() {
        // Bytes not yet consumed mean that the server did send something more.
        if (!pending_.empty()) return false;
        char c;
        boost::system::error_code ec;
        std::size_t n = socket_.read_some(boost::asio::buffer(&c, 1), ec);
        // An end of stream and a connection error both count as closed. The read has no time
        // limit.
        return n == 0 && ec;
    }

    // Whether the server closes the connection, sending nothing more, within `limit`; waits
    // no longer than that.
    bool closed_within(std::chrono::milliseconds limit) {
        if (!pending_.empty()) return false;
        set_read_timeout(limit);
        char c;
        // Calls recv directly so that the socket's own receive timeout ends the wait. A timeout
        // returns -1 with another errno than ECONNRESET, so it counts as still open.
        ssize_t n = ::recv(socket_.native_handle(), &c, 1, 0);
        set_read_timeout(std::chrono::milliseconds(0));
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

    // Whether any byte of an answer arrives within `limit` (kept for read_reply).
    bool answer_within(std::chrono::milliseconds limit) {
        if (!pending_.empty()) return true;
        set_read_timeout(limit);
        char buf[4096];
        ssize_t n = ::recv(socket_.native_handle(), buf, sizeof buf, 0);
        set_read_timeout(std::chrono::milliseconds(0));
        if (n > 0) pending_.append(buf, static_cast<std::size_t>(n));
        return n > 0;
    }

  private:
    void set_read_timeout(std::chrono::milliseconds limit) {
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
        // 1500 ms becomes 1 s and 500000 us. A limit of 0 switches the timeout off again, which
        // the callers do right after their recv.
        tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    std::size_t read_until(std::string_view marker) {
        for (;;) {
            // The search covers the whole buffer after each read, so a marker split over two reads
            // is found.
            auto at = pending_.find(marker);
            if (at != std::string::npos) return at;
            read_more();
        }
    }
    void fill(std::size_t n) {
        while (pending_.size() < n) read_more();
    }
    void read_more() {
        char buf[65536];
        // This overload throws when the connection ends, which is what stops the loops in
        // read_until and fill.
        std::size_t n = socket_.read_some(boost::asio::buffer(buf));
        pending_.append(buf, n);
    }

    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::socket socket_;
    std::string pending_;
};

}  // namespace kelmora::http::testing
