/*
 * Lets a test call the static file handler without a server: serve builds the request by hand, and
 * whole_body collects the bytes of the answer. Each runs its coroutine on an io_context of its
 * own, and an exception inside it leaves through run() into the test. TempDir owns the directory
 * tree used as the root.
 */
#pragma once
// A temporary front-end root and a way to run serve_static to completion.
#include <stdlib.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/static_files.hpp"

namespace kelmora::test {

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelmora-static-XXXXXX");
        // mkdtemp replaces the X characters in place, so pattern then holds the real name.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the directory while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, std::string_view content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << content;
}

// Runs serve_static on a fresh io_context until it answers.
inline http::Response serve(const std::filesystem::path& root, std::string method,
                            std::string target, std::vector<http::Header> headers = {}) {
    http::Request req;
    req.method = std::move(method);
    req.target = target;
    const auto q = target.find('?');
    // "/a?b=1" gives path "/a" and query "b=1". Without a "?" the whole target is the path, since
    // substr accepts npos as a length.
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.query = target.substr(q + 1);
    req.headers = std::move(headers);

    boost::asio::io_context ioc;
    std::optional<http::Response> out;
    boost::asio::co_spawn(
        ioc,
        [&]() -> boost::asio::awaitable<void> { out = co_await http::serve_static(req, root); },
        [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    ioc.run();
    if (!out) throw std::runtime_error("serve_static did not answer");
    return *out;
}

// The body of an answer: `body`, or every piece of its source (`largest` gets the size of the
// largest piece).
inline std::string whole_body(const http::Response& r, std::size_t* largest = nullptr) {
    if (!r.source) return r.body;
    std::string out;
    boost::asio::io_context ioc;
    boost::asio::co_spawn(
        ioc,
        [&]() -> boost::asio::awaitable<void> {
            while (out.size() < r.source->size()) {
                auto piece = co_await r.source->next();
                // An empty piece would never bring out to the promised size, and the loop would
                // not end.
                if (!piece || piece->empty()) throw std::runtime_error("the source ended early");
                // Only ever raises the caller's value, so that should start at 0.
                if (largest) *largest = std::max(*largest, piece->size());
                out += *piece;
            }
        },
        [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    ioc.run();
    return out;
}

}  // namespace kelmora::test
