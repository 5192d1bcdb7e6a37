/*
 * Feeds the multipart reader a body from memory, in pieces whose sizes the test chooses, and
 * records what comes out as a value that can be compared and printed. parse ties it together: it
 * builds the body, runs parse_body to its end through run_sync and returns the parts with the
 * error kind, if there was one. Since piece sizes and read mode are parameters, a test can compare
 * the results of different ways to cut the same bytes.
 */
#pragma once
// An in-memory request body and a driver that runs the multipart reader over it to the end.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "http/message.hpp"
#include "http/multipart.hpp"

namespace kelmora::test {

// Hands out `data` in chunks whose sizes cycle through `sizes`; the read that would take the
// total past `limit` gives LimitExceeded, as the server's stream does.
class MemoryBody : public http::BodyStream {
  public:
    explicit MemoryBody(std::string data, std::vector<std::size_t> sizes = {},
                        std::size_t limit = http::kBodyLimit)
        : data_(std::move(data)), sizes_(std::move(sizes)), limit_(limit) {
        // One size above the data's length gives the whole body in one chunk; the list must not
        // stay empty, since next() takes a remainder by its length.
        if (sizes_.empty()) sizes_.push_back(data_.size() + 1);
    }

    boost::asio::awaitable<http::BodyChunk> next() override {
        http::BodyChunk c;
        // Once the limit has been hit, each later read gives the same answer.
        if (over_) {
            c.status = http::BodyChunk::Status::LimitExceeded;
            co_return c;
        }
        if (pos_ >= data_.size()) {
            c.status = fail_at_end_ ? http::BodyChunk::Status::Error : http::BodyChunk::Status::End;
            c.error = "connection reset";
            co_return c;
        }
        // With sizes {3, 5}, ten bytes come out as 3, 5 and 2. A size of 0 counts as 1, so that
        // every Data chunk moves pos_ on.
        std::size_t n = std::max<std::size_t>(1, sizes_[turn_++ % sizes_.size()]);
        n = std::min(n, data_.size() - pos_);
        // A body of exactly limit_ bytes passes. With limit 8 and chunks of 3, 5 and 2, the third
        // read fails and none of its bytes are handed out.
        if (pos_ + n > limit_) {
            over_ = true;
            c.status = http::BodyChunk::Status::LimitExceeded;
            co_return c;
        }
        c.status = http::BodyChunk::Status::Data;
        c.data = data_.substr(pos_, n);
        pos_ += n;
        co_return c;
    }

    // Ends with an Error instead of End, like a client that goes away.
    void fail_at_end() { fail_at_end_ = true; }

  private:
    std::string data_;
    std::vector<std::size_t> sizes_;
    std::size_t limit_;
    std::size_t pos_ = 0;
    std::size_t turn_ = 0;
    bool over_ = false;
    bool fail_at_end_ = false;
};

// Runs one awaitable on an io_context of its own and returns its result. The lambdas hold
// references to locals of this frame, which is sound because run() returns only when the coroutine
// has finished or has nothing left to wait for.
template <class T>
T run_sync(boost::asio::awaitable<T> aw) {
    boost::asio::io_context io;
    std::optional<T> out;
    std::exception_ptr error;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(aw)); },
        [&](std::exception_ptr e) { error = e; });
    io.run();
    // Must come before the use of out, which is empty when the coroutine threw.
    if (error) std::rethrow_exception(error);
    return std::move(*out);
}

struct ParsedPart {
    std::optional<std::string> filename;
    std::vector<http::Header> headers;
    std::optional<std::string> content;  // nullopt when skipped unread
    // Headers are compared pair by pair, so their order counts.
    bool operator==(const ParsedPart& o) const {
        if (headers.size() != o.headers.size()) return false;
        for (std::size_t i = 0; i < headers.size(); ++i)
            if (headers[i].name != o.headers[i].name || headers[i].value != o.headers[i].value)
                return false;
        return filename == o.filename && content == o.content;
    }
};

// Holds the parts met before an error too, so tests can check how far the reader got.
struct Parsed {
    std::vector<ParsedPart> parts;
    std::optional<http::MultipartError::Kind> error;
    bool operator==(const Parsed& o) const = default;
};

// Used by gtest to show a failed comparison, for example: 2 parts ["a.txt" 5 bytes] [- skipped].
inline std::ostream& operator<<(std::ostream& os, const Parsed& p) {
    os << p.parts.size() << " parts";
    for (const auto& part : p.parts)
        os << " [" << (part.filename ? "\"" + *part.filename + "\"" : "-") << " "
           << (part.content ? std::to_string(part.content->size()) + " bytes" : "skipped") << "]";
    if (p.error) os << " error " << static_cast<int>(*p.error);
    return os;
}

// FilesOnly and None leave content unread, which makes next_part pass over it.
enum class ReadMode { All, FilesOnly, None };

// Reads the whole body the way a handler would: every part's head, and the content of the
// parts that `mode` asks for; stops at the first error. `max_steps` guards against a reader
// that stops making progress.
inline boost::asio::awaitable<Parsed> parse_body(http::BodyStream& body, std::string boundary,
                                                 ReadMode mode, std::size_t max_steps) {
    http::MultipartReader reader(body, boundary);
    Parsed out;
    std::size_t steps = 0;
    for (;;) {
        if (++steps > max_steps) throw std::runtime_error("multipart reader made no progress");
        auto part = co_await reader.next_part();
        if (!part) {
            out.error = part.error().kind;
            co_return out;
        }
        // Two levels: a failed result is an error, while a good result holding nothing means that
        // no part is left.
        if (!*part) co_return out;
        ParsedPart p{(*part)->filename, (*part)->headers, std::nullopt};
        bool read = mode == ReadMode::All || (mode == ReadMode::FilesOnly && p.filename);
        if (read) {
            std::string content;
            for (;;) {
                if (++steps > max_steps)
                    throw std::runtime_error("multipart reader made no progress");
                auto chunk = co_await reader.next_chunk();
                if (!chunk) {
                    // The broken part is kept, but with content nullopt, even if some of its
                    // chunks had arrived.
                    out.parts.push_back(std::move(p));
                    out.error = chunk.error().kind;
                    co_return out;
                }
                if (!*chunk) break;
                if ((*chunk)->empty()) throw std::runtime_error("empty content chunk");
                content += **chunk;
            }
            p.content = std::move(content);
        }
        out.parts.push_back(std::move(p));
    }
}

inline Parsed parse(const std::string& data, const std::string& boundary,
                    std::vector<std::size_t> sizes = {}, ReadMode mode = ReadMode::All,
                    std::size_t limit = http::kBodyLimit) {
    MemoryBody body(data, std::move(sizes), limit);
    // The step bound grows with the data: 10 bytes allow 104 steps, and an empty body still gets
    // 64.
    return run_sync(parse_body(body, boundary, mode, 4 * data.size() + 64));
}

}  // namespace kelmora::test
