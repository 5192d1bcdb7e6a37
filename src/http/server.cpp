#include "http/server.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/text.hpp"

namespace kelmora::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
const boost::system::error_code kNoError;
constexpr std::size_t kReadChunk = 64 * 1024;
// The first read of a kept-alive connection's next request.
constexpr std::size_t kFirstRead = 4096;
// How much of an unwanted body is swallowed after the last answer before the socket is
// closed; closing with unread bytes would reset the connection and could lose the answer.
constexpr std::size_t kLingerLimit = 8 * kBodyLimit;
struct Connection {
    using Clock = asio::steady_timer::clock_type;
    Connection(tcp::socket s, std::chrono::milliseconds shortest_timeout)
        : socket(std::move(s)), deadline(socket.get_executor()), tick(shortest_timeout) {}
    tcp::socket socket;  // its executor is the connection's own strand
    // Closes the socket once `due` has passed; on the same strand. A request moves `due` a
    // few times, which costs nothing while the timer waits: the timer never waits longer than
    // the shortest time-out, so no new `due` comes before its expiry, and when it expires
    // early it waits again for what is left.
    asio::steady_timer deadline;
    Clock::time_point due = Clock::time_point::max();
    Clock::time_point wait_end{};    // of the timer's current wait
    std::chrono::milliseconds tick;  // the longest wait
    std::uint64_t wait_id = 0;       // the current wait; an older one that ends does nothing
    bool waiting = false;
    bool idle = true;  // waiting for a request; touched only on the strand
};

void wait_for_due(const std::shared_ptr<Connection>& conn) {
    auto& c = *conn;
    c.waiting = true;
    c.wait_end = c.tick.count() > 0 ? std::min(c.due, Connection::Clock::now() + c.tick) : c.due;
    c.deadline.expires_at(c.wait_end);
    c.deadline.async_wait(
        [weak = std::weak_ptr<Connection>(conn), id = ++c.wait_id](boost::system::error_code ec) {
            auto conn = weak.lock();
            if (!conn || id != conn->wait_id) return;
            conn->waiting = false;
            if (ec || conn->due == Connection::Clock::time_point::max()) return;
            if (Connection::Clock::now() < conn->due) {
                wait_for_due(conn);
                return;
            }
            boost::system::error_code ignored;
            conn->socket.close(ignored);
        });
}

// Closes the connection if `after` passes before the deadline is set again or cancelled.
void arm_deadline(const std::shared_ptr<Connection>& conn, std::chrono::milliseconds after) {
    conn->due = Connection::Clock::now() + after;
    if (!conn->waiting || conn->due < conn->wait_end) wait_for_due(conn);
}

void cancel_deadline(Connection& conn) {
    conn.due = Connection::Clock::time_point::max();
}

using Parser = bhttp::request_parser<bhttp::buffer_body>;

// What of a chunked body is not data: Beast bounds none of it. The head limit is Beast's
// default for requests.
constexpr std::size_t kHeadLimit = 8 * 1024;
// One chunk-size line with its extensions, without its line end.
constexpr std::size_t kChunkLineLimit = 4 * 1024;
// All trailer fields of a body with their line ends and the empty line that ends them.
constexpr std::size_t kTrailerLimit = kHeadLimit;
// All framing of one body: size lines, extensions, line ends and trailers.
constexpr std::size_t kFramingLimit = kBodyLimit;

// Failures of a request that Beast has no error for.
enum class ReadError { Unreadable = 1, ChunkLineTooLong, TrailersTooLong, FramingTooLong };

class ReadErrorCategory final : public boost::system::error_category {
  public:
    const char* name() const noexcept override { return "kelmora.read"; }
    std::string message(int e) const override {
        switch (static_cast<ReadError>(e)) {
            case ReadError::ChunkLineTooLong:
                return "chunk size line too long";
            case ReadError::TrailersTooLong:
                return "trailer fields too long";
            case ReadError::FramingTooLong:
                return "chunk framing too long";
            default:
                return "malformed request";
        }
    }
};

boost::system::error_code make_error(ReadError e) {
    static const ReadErrorCategory category;
    return {static_cast<int>(e), category};
}

// Parses what is buffered. Beast's own read functions run the parser inside the socket's
// completion handler, where an exception (a field too large for Beast's field store, memory)
// would leave the coroutine and end the process; here it is this request's failure alone.
std::size_t parse_buffered(Parser& parser, beast::flat_buffer& buffer,
                           boost::system::error_code& ec) {
    try {
        const std::size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        return used;
    } catch (...) {
        ec = make_error(ReadError::Unreadable);
        return 0;
    }
}

// One read from the socket into `buffer`; at the end of the stream the parser learns of it,
// as Beast's read functions do. With a `progress` time the read must bring a byte within it.
asio::awaitable<boost::system::error_code> read_into(const std::shared_ptr<Connection>& conn,
                                                     beast::flat_buffer& buffer, Parser& parser,
                                                     std::chrono::milliseconds progress = {}) {
    if (progress.count() > 0) arm_deadline(conn, progress);
    auto [ec, n] = co_await conn->socket.async_read_some(buffer.prepare(kReadChunk), kAwait);
    if (progress.count() > 0) cancel_deadline(*conn);
    buffer.commit(n);
    if (ec != asio::error::eof) co_return ec;
    if (!parser.got_some()) co_return bhttp::error::end_of_stream;
    parser.put_eof(ec);
    if (!ec && !parser.is_done()) ec = bhttp::error::partial_message;
    co_return ec;
}

// Reads until the request head is parsed; the caller's deadline bounds it.
asio::awaitable<boost::system::error_code> read_head(const std::shared_ptr<Connection>& conn,
                                                     beast::flat_buffer& buffer, Parser& parser) {
    for (;;) {
        if (buffer.size() > 0) {
            boost::system::error_code ec;
            parse_buffered(parser, buffer, ec);
            if (ec != bhttp::error::need_more) co_return ec;
        }
        auto ec = co_await read_into(conn, buffer, parser);
        if (ec) co_return ec;
    }
}

// Writes all of `data`; each write must move a byte within `progress`.
asio::awaitable<boost::system::error_code> write_all(const std::shared_ptr<Connection>& conn,
                                                     asio::const_buffer data,
                                                     std::chrono::milliseconds progress) {
    while (data.size() > 0) {
        arm_deadline(conn, progress);
        auto [ec, n] = co_await conn->socket.async_write_some(data, kAwait);
        cancel_deadline(*conn);
        if (ec) co_return ec;
        data += n;
    }
    co_return kNoError;
}

// Writes a whole message, piece by piece as the socket takes it, under the same deadline.
template <class Body>
asio::awaitable<boost::system::error_code> write_message(const std::shared_ptr<Connection>& conn,
                                                         bhttp::response<Body>& message,
                                                         std::chrono::milliseconds progress) {
    bhttp::response_serializer<Body> serializer(message);
    while (!serializer.is_done()) {
        arm_deadline(conn, progress);
        auto [ec, n] = co_await bhttp::async_write_some(conn->socket, serializer, kAwait);
        cancel_deadline(*conn);
        if (ec) co_return ec;
    }
    co_return kNoError;
}

// The body of the request being served, read from the socket in chunks as the app asks.
class SessionBody final : public BodyStream {
  public:
    SessionBody(std::shared_ptr<Connection> conn, beast::flat_buffer& buffer, Parser& parser,
                std::chrono::milliseconds progress)
        : conn_(std::move(conn)), buffer_(buffer), parser_(parser), progress_(progress) {
        auto expect = parser.get().find(bhttp::field::expect);
        expect_continue_ = expect != parser.get().end() && parser.get().version() >= 11 &&
                           iequals(expect->value(), "100-continue");
        parser.eager(true);  // each parse takes all the body that is buffered
        parser.on_chunk_header(check_chunk_header_);
    }

    asio::awaitable<BodyChunk> next() override {
        if (limit_hit_) co_return BodyChunk{BodyChunk::Status::LimitExceeded, {}, {}};
        if (!error_.empty()) co_return BodyChunk{BodyChunk::Status::Error, {}, error_};
        if (parser_.is_done()) co_return BodyChunk{};
        if (expect_continue_ && !continue_sent_) {
            // A declared length over the limit is refused before the client sends any of it.
            const auto declared = parser_.content_length();
            if (declared && *declared > kBodyLimit) {
                limit_hit_ = true;
                co_return BodyChunk{BodyChunk::Status::LimitExceeded, {}, {}};
            }
            // The client holds the body back until told to go on.
            continue_sent_ = true;
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            auto ec = co_await write_all(conn_, asio::buffer(kContinue.data(), kContinue.size()),
                                         progress_);
            if (ec) co_return fail(ec);
        }
        for (;;) {
            std::string data(kReadChunk, '\0');
            auto& body = parser_.get().body();
            body.data = data.data();
            body.size = data.size();
            auto ec = co_await fill();
            std::size_t got = data.size() - parser_.get().body().size;
            parser_.get().body().data = nullptr;
            if (ec) co_return fail(ec);
            if (got > kBodyLimit - total_) {
                limit_hit_ = true;
                co_return BodyChunk{BodyChunk::Status::LimitExceeded, {}, {}};
            }
            total_ += got;
            if (got > 0) {
                data.resize(got);
                co_return BodyChunk{BodyChunk::Status::Data, std::move(data), {}};
            }
            if (parser_.is_done()) co_return BodyChunk{};
        }
    }

    // The whole body has been read, and it was sound: a body refused for its framing ends the
    // connection even when its last byte has arrived.
    bool finished() const { return parser_.is_done() && error_.empty(); }

    // Reads and drops what the app left unread, so the next request can follow on the same
    // connection; false when the connection cannot go on.
    asio::awaitable<bool> discard_rest() {
        if (expect_continue_ && !continue_sent_) co_return false;  // the body may never come
        for (;;) {
            auto chunk = co_await next();
            if (chunk.status == BodyChunk::Status::End) co_return true;
            if (chunk.status != BodyChunk::Status::Data) co_return false;
        }
    }

  private:
    // Parses and reads until the body buffer is full, the body has ended, or it fails.
    asio::awaitable<boost::system::error_code> fill() {
        for (;;) {
            if (parser_.is_done() || parser_.get().body().size == 0) co_return kNoError;
            if (buffer_.size() > 0) {
                boost::system::error_code ec;
                const auto room = parser_.get().body().size;
                buffered_ = as_view(buffer_);
                const std::size_t used = parse_buffered(parser_, buffer_, ec);
                framing_ += used - (room - parser_.get().body().size);
                const bool parsing =
                    !ec || ec == bhttp::error::need_more || ec == bhttp::error::need_buffer;
                if (parsing && framing_ > kFramingLimit) ec = make_error(ReadError::FramingTooLong);
                if (ec == bhttp::error::need_more) ec = check_unparsed();
                if (ec == bhttp::error::need_buffer) co_return kNoError;
                if (ec) co_return ec;
                if (used > 0) continue;
            }
            auto ec = co_await read_into(conn_, buffer_, parser_, progress_);
            if (ec) co_return ec;
        }
    }

    static std::string_view as_view(const beast::flat_buffer& buffer) {
        const auto data = buffer.data();
        return {static_cast<const char*>(data.data()), data.size()};
    }

    // Beast calls this once a chunk-size line is whole; for the last chunk, once its trailer
    // fields have arrived too, before it stores them.
    void check_chunk_header(std::uint64_t size, beast::string_view extensions,
                            boost::system::error_code& ec) {
        // The extensions lie in `buffered_`, right after the chunk size's hex digits.
        const char* line = extensions.data();
        while (line > buffered_.data() && std::isxdigit(static_cast<unsigned char>(line[-1])))
            --line;
        const char* line_end = extensions.data() + extensions.size();
        if (static_cast<std::size_t>(line_end - line) > kChunkLineLimit) {
            ec = make_error(ReadError::ChunkLineTooLong);
            return;
        }
        if (size != 0) return;
        const std::string_view rest(line_end, buffered_.data() + buffered_.size() - line_end);
        const auto end = rest.find("\r\n\r\n");
        const std::size_t trailers = end == std::string_view::npos ? rest.size() : end + 2;
        if (trailers > kTrailerLimit) ec = make_error(ReadError::TrailersTooLong);
    }

    // The parser waits for the rest of a chunk-size line, or of the last chunk's trailer
    // fields: what it holds for them stays within their bounds.
    boost::system::error_code check_unparsed() const {
        std::string_view rest = as_view(buffer_);
        if (rest.starts_with("\r\n")) rest.remove_prefix(2);  // the end of the chunk before
        const auto line_end = rest.find('\n');
        // The line without "\r\n", or as much of it as has come.
        const std::size_t line = line_end == std::string_view::npos ? rest.size() : line_end;
        if (line > kChunkLineLimit + 1) return make_error(ReadError::ChunkLineTooLong);
        if (line_end == std::string_view::npos) return kNoError;
        if (rest.size() - (line_end + 1) > kTrailerLimit)
            return make_error(ReadError::TrailersTooLong);
        return kNoError;
    }

    BodyChunk fail(const boost::system::error_code& ec) {
        error_ = ec.message();
        return BodyChunk{BodyChunk::Status::Error, {}, error_};
    }

    std::shared_ptr<Connection> conn_;
    beast::flat_buffer& buffer_;
    Parser& parser_;
    std::chrono::milliseconds progress_;
    std::size_t total_ = 0;
    bool expect_continue_ = false;
    bool continue_sent_ = false;
    bool limit_hit_ = false;
    std::string error_;
    std::size_t framing_ = 0;    // bytes of the body that were not data
    std::string_view buffered_;  // what the parser is given, while it parses
    std::function<void(std::uint64_t, beast::string_view, boost::system::error_code&)>
        check_chunk_header_ =
            [this](std::uint64_t size, beast::string_view extensions,
                   boost::system::error_code& ec) { check_chunk_header(size, extensions, ec); };
};

// 1xx, 204 and 304 answers carry no body; a 304 keeps whatever length the app gave.
bool has_body(unsigned status) {
    return status >= 200 && status != 204 && status != 304;
}

template <class Body>
void copy_headers(const Response& from, bhttp::response<Body>& to) {
    for (const auto& h : from.headers) {
        if (iequals(h.name, "Transfer-Encoding")) continue;
        if (iequals(h.name, "Content-Length") && from.status != 304) continue;
        to.insert(h.name, h.value);
    }
}

// Writes the answer; every write must move a byte within `progress`. A body from a source
// goes out one piece after the other, so that only one piece is held at a time.
asio::awaitable<boost::system::error_code> write_response(const std::shared_ptr<Connection>& conn,
                                                          Response& res, bool head,
                                                          unsigned version, bool keep_alive,
                                                          std::chrono::milliseconds progress) {
    if (head || res.source) {
        bhttp::response<bhttp::empty_body> out;
        out.version(version);
        out.result(res.status);
        copy_headers(res, out);
        std::uint64_t length = res.body.size();
        if (res.source) length = res.source->size();
        if (head && res.head_length) length = *res.head_length;
        if (has_body(res.status)) out.set(bhttp::field::content_length, std::to_string(length));
        out.keep_alive(keep_alive);
        auto ec = co_await write_message(conn, out, progress);
        if (ec || head || !has_body(res.status)) co_return ec;
        for (std::uint64_t sent = 0; sent < length;) {
            auto piece = co_await res.source->next();
            // The length is promised already: a source that fails or ends early leaves only
            // the close.
            if (!piece || piece->empty() || piece->size() > length - sent)
                co_return asio::error::make_error_code(asio::error::connection_aborted);
            ec = co_await write_all(conn, asio::buffer(*piece), progress);
            if (ec) co_return ec;
            sent += piece->size();
        }
        co_return kNoError;
    }
    bhttp::response<bhttp::string_body> out;
    out.version(version);
    out.result(res.status);
    copy_headers(res, out);
    if (has_body(res.status)) {
        out.body() = std::move(res.body);
        out.content_length(out.body().size());
    }
    out.keep_alive(keep_alive);
    co_return co_await write_message(conn, out, progress);
}

// A request head that could not be read gets a bare answer, and the connection closes.
asio::awaitable<void> refuse_head(const std::shared_ptr<Connection>& conn,
                                  const boost::system::error_code& ec,
                                  std::chrono::milliseconds progress) {
    Response res;
    res.status = ec == bhttp::error::header_limit ? 431 : 400;
    co_await write_response(conn, res, false, 11, false, progress);
}

bool is_parse_error(const boost::system::error_code& ec) {
    if (ec == make_error(ReadError::Unreadable)) return true;
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// The path and query of a target in absolute form ("http://host:port/path?query"), which
// every HTTP/1.1 server accepts, with "/" for an empty path; nothing for any other target. The
// authority is not looked at.
std::optional<std::string> after_authority(std::string_view target) {
    std::string_view rest;
    if (iequals(target.substr(0, 7), "http://")) {
        rest = target.substr(7);
    } else if (iequals(target.substr(0, 8), "https://")) {
        rest = target.substr(8);
    } else {
        return std::nullopt;
    }
    const auto path = rest.find_first_of("/?");
    if (path == std::string_view::npos) return "/";
    rest.remove_prefix(path);
    return rest.starts_with('?') ? "/" + std::string(rest) : std::string(rest);
}

Request make_request(const Parser& parser) {
    const auto& head = parser.get();
    Request req;
    req.method = std::string(head.method_string());
    req.target = std::string(head.target());
    const std::string origin = after_authority(req.target).value_or(req.target);
    const auto q = origin.find('?');
    req.path = origin.substr(0, q);
    if (q != std::string::npos) req.query = origin.substr(q + 1);
    for (const auto& f : head) {
        req.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    }
    return req;
}

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Impl> {
    Impl(asio::io_context& io, App a, std::vector<asio::io_context*> workers, ServerLimits l)
        : ioc(io),
          app(std::move(a)),
          acceptor(asio::make_strand(io)),
          slot_free(acceptor.get_executor()),
          workers(std::move(workers)),
          limits(l) {
        if (limits.max_connections == 0) limits.max_connections = 1;
    }

    // The shortest time-out that a connection's deadline is set to: the longest its timer
    // waits at a time.
    std::chrono::milliseconds shortest_timeout() const {
        std::chrono::milliseconds shortest{0};
        for (auto t : {limits.header_timeout, limits.idle_timeout, limits.progress_timeout})
            if (t.count() > 0 && (shortest.count() == 0 || t < shortest)) shortest = t;
        return shortest;
    }

    asio::io_context& ioc;
    App app;
    tcp::acceptor acceptor;  // on its own strand
    // The accept loop waits on it while the server holds its most connections; cancelled
    // when one closes.
    asio::steady_timer slot_free;
    // Contexts that connections are spread over, one after another; empty: all on `ioc`.
    std::vector<asio::io_context*> workers;
    std::size_t next_worker = 0;  // touched only by the accept loop
    ServerLimits limits;
    std::uint16_t bound_port = 0;
    std::atomic<bool> stopping{false};

    std::mutex mu;
    bool listener_closed = false;
    bool drained = false;
    std::uint64_t next_id = 0;
    std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> connections;
    bool waiting_for_slot = false;
    std::vector<std::function<void()>> drained_callbacks;

    // Called with `lock` held; releases it.
    void notify_if_drained(std::unique_lock<std::mutex>& lock) {
        if (!stopping || !listener_closed || !connections.empty() || drained) {
            lock.unlock();
            return;
        }
        drained = true;
        auto callbacks = std::move(drained_callbacks);
        lock.unlock();
        for (auto& cb : callbacks) cb();
    }

    // Runs `done` once the drain is complete: now, or when the last connection closes.
    void when_drained(std::function<void()> done) {
        std::unique_lock lock(mu);
        if (drained) {
            lock.unlock();
            done();
            return;
        }
        drained_callbacks.push_back(std::move(done));
    }

    void remove(std::uint64_t id) {
        std::unique_lock lock(mu);
        connections.erase(id);
        if (waiting_for_slot) {
            waiting_for_slot = false;
            asio::post(acceptor.get_executor(),
                       [self = shared_from_this()] { self->slot_free.cancel(); });
        }
        notify_if_drained(lock);
    }

    // Waits while the server holds its most connections; false once it stops.
    asio::awaitable<bool> wait_for_slot() {
        for (;;) {
            {
                std::lock_guard lock(mu);
                if (stopping) co_return false;
                if (connections.size() < limits.max_connections) co_return true;
                waiting_for_slot = true;
            }
            slot_free.expires_at(asio::steady_timer::time_point::max());
            co_await slot_free.async_wait(kAwait);  // cancelled when a place frees
        }
    }

    asio::awaitable<void> accept_loop() {
        auto self = shared_from_this();
        for (;;) {
            bool go_on = co_await wait_for_slot();
            if (!go_on) co_return;
            asio::io_context& home =
                workers.empty() ? ioc : *workers[next_worker++ % workers.size()];
            tcp::socket socket(asio::make_strand(home));
            auto [ec] = co_await acceptor.async_accept(socket, kAwait);
            if (stopping || !acceptor.is_open()) co_return;
            if (ec) {
                // Out of descriptors and the like: wait a little instead of spinning.
                asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
                co_await pause.async_wait(kAwait);
                continue;
            }
            std::shared_ptr<Connection> conn;
            std::uint64_t id;
            {
                std::lock_guard lock(mu);
                if (stopping) co_return;
                id = next_id++;
                conn = std::make_shared<Connection>(std::move(socket), shortest_timeout());
                connections.emplace(id, conn);
            }
            asio::co_spawn(conn->socket.get_executor(), session(self, conn, id), asio::detached);
        }
    }

    static asio::awaitable<void> session(std::shared_ptr<Impl> self,
                                         std::shared_ptr<Connection> conn, std::uint64_t id) {
        try {
            co_await self->serve(conn);
        } catch (...) {
            // A failed connection only ends itself.
        }
        boost::system::error_code ignored;
        conn->socket.close(ignored);
        self->remove(id);
    }

    asio::awaitable<void> serve(std::shared_ptr<Connection> conn_ptr) {
        Connection& conn = *conn_ptr;
        auto& socket = conn.socket;
        beast::flat_buffer buffer;
        bool first = true;
        for (;;) {
            conn.idle = true;
            if (stopping) co_return;
            if (!first && buffer.size() == 0) {
                // Kept alive: the next request has its own time to begin. Its first bytes are
                // read here (usually at once, without waiting for the reactor); the head
                // parser then starts from them.
                arm_deadline(conn_ptr, limits.idle_timeout);
                auto [read_ec, got] =
                    co_await socket.async_read_some(buffer.prepare(kFirstRead), kAwait);
                if (read_ec) co_return;
                buffer.commit(got);
            }
            first = false;
            arm_deadline(conn_ptr, limits.header_timeout);
            Parser parser;
            parser.body_limit(boost::none);  // the body stream counts against kBodyLimit itself
            auto ec = co_await read_head(conn_ptr, buffer, parser);
            cancel_deadline(conn);
            conn.idle = false;
            if (ec) {
                if (is_parse_error(ec)) co_await refuse_head(conn_ptr, ec, limits.progress_timeout);
                co_return;
            }

            Request req = make_request(parser);
            SessionBody body(conn_ptr, buffer, parser, limits.progress_timeout);
            req.body = &body;
            Response res;
            bool app_failed = false;
            try {
                res = co_await app(req);
            } catch (...) {
                app_failed = true;
            }
            if (app_failed) {
                res = Response{};
                res.status = 500;
            }

            // Skipping the rest of the body keeps the connection usable and, when it closes
            // anyway (the stop), leaves no unread bytes that would reset it under the answer.
            bool keep = parser.get().keep_alive() && !app_failed;
            if (keep && !body.finished()) keep = co_await body.discard_rest();
            if (stopping) keep = false;
            bool head = parser.get().method() == bhttp::verb::head;
            auto write_ec = co_await write_response(conn_ptr, res, head, parser.get().version(),
                                                    keep, limits.progress_timeout);
            if (write_ec) co_return;
            if (!keep) {
                if (!body.finished()) co_await linger(conn_ptr, buffer);
                co_return;
            }
        }
    }

    // After the last answer: stop sending, and swallow what the client still sends until it
    // closes, so the answer is not lost to a connection reset.
    asio::awaitable<void> linger(const std::shared_ptr<Connection>& conn_ptr,
                                 beast::flat_buffer& buffer) {
        Connection& conn = *conn_ptr;
        conn.idle = true;
        if (stopping) co_return;
        arm_deadline(conn_ptr, limits.idle_timeout);
        boost::system::error_code ignored;
        conn.socket.shutdown(tcp::socket::shutdown_send, ignored);
        std::size_t swallowed = 0;
        while (swallowed < kLingerLimit) {
            buffer.clear();
            auto [ec, n] = co_await conn.socket.async_read_some(buffer.prepare(kReadChunk), kAwait);
            if (ec) co_return;
            swallowed += n;
        }
    }
};

Server::Server(asio::io_context& ioc, App app, std::vector<asio::io_context*> connection_contexts,
               ServerLimits limits)
    : impl_(std::make_shared<Impl>(ioc, std::move(app), std::move(connection_contexts), limits)) {}

Server::~Server() {
    shutdown();
}

std::optional<std::string> Server::bind(std::uint16_t port) {
    auto& acceptor = impl_->acceptor;
    boost::system::error_code ec;
    tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        return ec.message();
    }
    impl_->bound_port = acceptor.local_endpoint(ec).port();
    return std::nullopt;
}

std::uint16_t Server::port() const {
    return impl_->bound_port;
}

void Server::start() {
    auto self = impl_;
    asio::co_spawn(self->acceptor.get_executor(), self->accept_loop(), asio::detached);
}

void Server::shutdown() {
    auto self = impl_;
    // The accept loop ends as soon as it sees the stop: the context must keep running until
    // the listener below has closed, or the drain would never be told.
    auto running = asio::make_work_guard(self->ioc);
    {
        std::lock_guard lock(self->mu);
        if (self->stopping) return;
        self->stopping = true;
    }
    // The listener closes first, then the idle connections: a client that sees its idle
    // connection close can count on new connections being refused.
    asio::post(self->acceptor.get_executor(), [self, running = std::move(running)] {
        boost::system::error_code ignored;
        self->acceptor.close(ignored);
        self->slot_free.cancel();
        std::unique_lock lock(self->mu);
        self->listener_closed = true;
        std::vector<std::shared_ptr<Connection>> open;
        for (auto& [id, conn] : self->connections) open.push_back(conn);
        self->notify_if_drained(lock);
        for (auto& conn : open) {
            asio::post(conn->socket.get_executor(), [conn] {
                if (!conn->idle) return;  // it closes once its answer is out
                boost::system::error_code ignored;
                conn->socket.close(ignored);
            });
        }
    });
}

void Server::on_drained(std::function<void()> done) {
    impl_->when_drained(std::move(done));
}

// Not a coroutine itself: g++ 12 destroys a lambda temporary inside a co_await expression
// twice, which here would release the server state once too often.
asio::awaitable<void> Server::wait_drained() {
    auto initiate = [impl = impl_](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [shared] {
            auto ex = asio::get_associated_executor(*shared);
            asio::post(ex, std::move(*shared));
        };
        impl->when_drained(std::move(resume));
    };
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate),
                                                                       asio::use_awaitable);
}

}  // namespace kelmora::http
