/*
 * Answers GET and HEAD requests from a directory tree on disk, with date conditions, single byte
 * ranges and a 404 page. A request's raw path becomes a path below the root by text rules alone;
 * opening it then checks the resolved links. Size and modification time are taken once from the
 * open descriptor, and the headers, ranges and body rest on them. The file work runs on the
 * blocking pool, and a large body leaves later in pieces through a source that has taken over the
 * descriptor.
 */
#include "http/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "http/dates.hpp"
#include "http/ranges.hpp"

namespace kelmora::http {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMultipartRefused = "Cannot serve multipart range requests";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
// Matches "C:" as well as "c:name", but not "1:" or a lone "c".
bool is_drive_prefix(std::string_view segment) {
    return segment.size() >= 2 && std::isalpha(static_cast<unsigned char>(segment[0])) &&
           segment[1] == ':';
}

// ---------------------------------------------------------------- files

class OpenFile {
  public:
    OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { reset(); }
    void reset() {
        // Setting -1 after the close keeps the destructor from closing the same number again,
        // which by then could belong to another file.
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Hands the descriptor over to the caller.
    int release() { return std::exchange(fd, -1); }

    int fd = -1;
    bool directory = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // seconds since 1970
};

enum class OpenResult { Opened, NotFound, Failed };

// Compares whole path elements, not characters: /srv/www2 is not within /srv/www, though the
// string starts the same. A path counts as within itself.
bool is_within(const fs::path& child, const fs::path& parent) {
    auto c = child.begin();
    for (auto p = parent.begin(); p != parent.end(); ++p, ++c) {
        if (p->empty()) continue;  // a trailing separator
        if (c == child.end() || *c != *p) return false;
    }
    return true;
}

// Opens a regular file or a directory that lies below `root` once links are resolved.
OpenResult open_below(const fs::path& path, const fs::path& root, OpenFile& out) {
    // The same object may be used twice: when a directory leads on to its index.html, this closes
    // the directory's descriptor first.
    out.reset();
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // A missing file and a forbidden one give the same result, so the client sees 404 for
        // both. Other errors, such as running out of descriptors, become 500.
        switch (errno) {
            case ENOENT:
            case ENOTDIR:
            case EACCES:
            case EPERM:
            case ENAMETOOLONG:
            case ELOOP:
                return OpenResult::NotFound;
            default:
                return OpenResult::Failed;
        }
    }
    // Stored before the checks below, so that `out` closes the descriptor whichever return is
    // taken.
    out.fd = fd;
    struct stat st {};
    // Asks the descriptor, not the path, so type, size and time describe the file that was opened
    // even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0) return OpenResult::Failed;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return OpenResult::NotFound;

    // A symbolic link below the root may point anywhere; only what stays below it is served.
    std::error_code ec1, ec2;
    const fs::path real = fs::canonical(path, ec1);
    // The root is resolved too: if it is itself a link, the resolved file would otherwise never
    // appear to lie below it.
    const fs::path real_root = fs::canonical(root, ec2);
    if (ec1 || ec2 || !is_within(real, real_root)) return OpenResult::NotFound;

    out.directory = S_ISDIR(st.st_mode);
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    return OpenResult::Opened;
}

// Succeeds only when the whole span was read; pread may return less than asked, hence the loop. An
// empty span succeeds without a read. The offset is passed explicitly, so the descriptor's own
// position is neither used nor moved.
bool read_span(int fd, ByteSpan span, std::string& out) {
    out.resize(span.count);
    std::size_t done = 0;
    while (done < span.count) {
        const ssize_t n = ::pread(fd, out.data() + done, span.count - done,
                                  static_cast<off_t>(span.first + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // an error, or the file shrank under us
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A file larger than this is sent in pieces of this size, each read when the one before it
// has been written: a client that reads slowly holds one piece, not the file.
constexpr std::uint64_t kFilePiece = 64 * 1024;

// Owns the descriptor from construction on and closes it when destroyed. At the start, `first` and
// `rest` together make up `size` bytes. A 150 KiB file goes out as 64, 64 and 22 KiB, the first of
// them already in memory.
class FilePieces final : public BodySource {
  public:
    FilePieces(int fd, ByteSpan rest, std::string first, std::uint64_t size)
        : fd_(fd), rest_(rest), first_(std::move(first)), size_(size) {}
    ~FilePieces() override { ::close(fd_); }
    FilePieces(const FilePieces&) = delete;
    FilePieces& operator=(const FilePieces&) = delete;

    std::uint64_t size() const override { return size_; }

    boost::asio::awaitable<std::optional<std::string>> next() override {
        // The exchange leaves first_ empty, so the next call goes on to the file.
        if (!first_.empty()) co_return std::exchange(first_, {});
        const ByteSpan piece{rest_.first, std::min(rest_.count, kFilePiece)};
        std::string out;
        bool read = false;
        try {
            // The lambda refers to locals of this coroutine, whose frame stays alive while it is
            // suspended here.
            co_await on_blocking_pool([&] { read = read_span(fd_, piece, out); });
        } catch (...) {
            read = false;
        }
        // The end and a failed read both give nullopt; they differ only in whether size() bytes
        // have been handed out by then. rest_ moves on only after a successful read.
        if (!read || piece.count == 0) co_return std::nullopt;
        rest_.first += piece.count;
        rest_.count -= piece.count;
        co_return out;
    }

  private:
    int fd_;
    ByteSpan rest_;      // not read yet
    std::string first_;  // read with the answer, not sent yet
    std::uint64_t size_;
};

Response bare(unsigned status) {
    Response r;
    r.status = status;
    return r;
}

// The body of a file answer; HEAD only states its length. A large span goes out in pieces;
// its first is read here, so that a file that cannot be read is still answered 500.
bool fill_body(Response& r, OpenFile& f, ByteSpan span, bool head) {
    if (head) {
        // The file is not read for HEAD, so a read error cannot show up here.
        r.head_length = span.count;
        return true;
    }
    // A span of exactly 65536 bytes still fits in the body; one byte more needs a source.
    if (span.count <= kFilePiece) return read_span(f.fd, span, r.body);
    std::string first;
    if (!read_span(f.fd, ByteSpan{span.first, kFilePiece}, first)) return false;
    const ByteSpan rest{span.first + kFilePiece, span.count - kFilePiece};
    // release() is needed because `f` would otherwise close the descriptor on leaving the caller's
    // scope, while the source still has to read from it.
    r.source = std::make_shared<FilePieces>(f.release(), rest, std::move(first), span.count);
    return true;
}

// Serves the root's index.html with status 404. If that page is missing, is a directory or cannot
// be read, the answer is a 404 without a body, so a failure here never turns into a 500.
Response not_found_page(const fs::path& root, bool head) {
    const fs::path page = root / "index.html";
    OpenFile f;
    if (open_below(page, root, f) != OpenResult::Opened || f.directory) return bare(404);
    Response r = bare(404);
    r.set("Content-Type", std::string(static_content_type(page)));
    if (!fill_body(r, f, ByteSpan{0, f.size}, head)) return bare(404);
    return r;
}

Response redirect_to_directory(const Request& req) {
    std::string location = req.path;
    // "//name" would read as a link to another host.
    const auto first_other = location.find_first_not_of('/');
    // Keeps one leading slash: for "//docs" first_other is 2, one character is erased, and the
    // result is "/docs/". For "/docs" nothing is erased.
    if (first_other != std::string::npos && first_other > 1) location.erase(0, first_other - 1);
    location += '/';
    if (!req.query.empty()) {
        location += '?';
        location += req.query;
    }
    Response r = bare(307);
    r.set("Location", std::move(location));
    return r;
}

// The order matters: 412 is decided before 304, and both before the range, so a range is looked at
// only when the file is going to be sent.
Response file_answer(const Request& req, const fs::path& path, OpenFile& f, bool head) {
    const std::string last_modified = format_http_date(f.modified);

    // Preconditions on the modification time. Without entity tags If-Match and If-None-Match
    // are not evaluated, but as HTTP requires, their presence sets the date conditions aside.
    if (!req.header("If-Match")) {
        if (const auto* v = req.header("If-Unmodified-Since")) {
            // A date that does not parse is ignored, as if the header were absent.
            if (const auto since = parse_http_date(*v); since && f.modified > *since)
                return bare(412);
        }
    }
    if (!req.header("If-None-Match")) {
        if (const auto* v = req.header("If-Modified-Since")) {
            // Equal times count as unchanged. Both sides are whole seconds: with a file time of
            // 1000, a date of 1000 gives 304 and 999 gives the file.
            if (const auto since = parse_http_date(*v); since && f.modified <= *since) {
                Response r = bare(304);
                r.set("Last-Modified", last_modified);
                return r;
            }
        }
    }

    Response r = bare(200);
    r.set("Content-Type", std::string(static_content_type(path)));
    r.set("Last-Modified", last_modified);
    r.set("Accept-Ranges", "bytes");
    ByteSpan span{0, f.size};

    const auto* range = req.header("Range");
    bool use_range = range != nullptr;
    if (const auto* if_range = req.header("If-Range"); use_range && if_range) {
        // Only a date equal to the file's own; an entity tag never matches.
        const auto date = parse_http_date(*if_range);
        // A mismatch or an unreadable date drops the range, and the client gets the whole file
        // with 200 instead of a part that may not fit what it holds.
        use_range = date && *date == f.modified;
    }
    if (use_range) {
        // A Range header that does not parse is ignored, leaving the 200 and the full span set
        // above.
        if (const auto ranges = parse_range(*range)) {
            const std::string unsatisfied = "bytes */" + std::to_string(f.size);
            if (ranges->size() > 1) {
                Response refused = bare(416);
                refused.set("Content-Type", std::string(kPlainText));
                refused.set("Content-Range", unsatisfied);
                refused.body = kMultipartRefused;
                return refused;
            }
            const auto chosen = satisfy(ranges->front(), f.size);
            if (!chosen) {
                Response refused = bare(416);
                refused.set("Content-Range", unsatisfied);
                return refused;
            }
            span = *chosen;
            r.status = 206;
            // The last position is inclusive, hence the -1: a span of 100 bytes from offset 100 in
            // a 1000-byte file gives "bytes 100-199/1000".
            r.set("Content-Range", "bytes " + std::to_string(span.first) + "-" +
                                       std::to_string(span.first + span.count - 1) + "/" +
                                       std::to_string(f.size));
        }
    }
    // A new response replaces `r`, so its length, range and type headers do not go out with the
    // 500.
    if (!fill_body(r, f, span, head)) return bare(500);
    return r;
}

// Everything after the method check; runs on the blocking pool.
Response answer_static(const Request& req, const fs::path& root) {
    const bool head = req.method == "HEAD";
    const auto resolved = resolve_static_path(req.path, root);
    if (!resolved) return not_found_page(root, head);

    fs::path path = *resolved;
    OpenFile f;
    // The answer when `path` cannot be opened as a file or directory below the root.
    auto refused = [&]() -> std::optional<Response> {
        // `path` and `f` are captured by reference, so the second call tests the index.html
        // appended in between.
        switch (open_below(path, root, f)) {
            case OpenResult::Opened:
                return std::nullopt;
            case OpenResult::NotFound:
                return not_found_page(root, head);
            case OpenResult::Failed:
                break;
        }
        return bare(500);
    };
    if (auto r = refused()) return std::move(*r);
    if (f.directory) {
        // Without the final slash a browser would resolve the page's relative links against the
        // parent directory.
        if (!req.path.ends_with('/')) return redirect_to_directory(req);
        path /= "index.html";
        if (auto r = refused()) return std::move(*r);
        if (f.directory) return not_found_page(root, head);
    }
    return file_answer(req, path, f, head);
}

}  // namespace

// Works on text only and does not touch the disk; links are left to open_below. "/a//./b" gives
// root/a/b, and an empty path gives the root itself.
std::optional<fs::path> resolve_static_path(std::string_view raw_path, const fs::path& root) {
    fs::path out = root;
    std::size_t pos = 0;
    while (pos <= raw_path.size()) {
        auto end = raw_path.find('/', pos);
        if (end == std::string_view::npos) end = raw_path.size();
        const std::string_view raw_segment = raw_path.substr(pos, end - pos);
        pos = end + 1;

        // Decoding comes after splitting and before the checks: "%2e%2e" is caught as "..", and
        // "%2F" is refused rather than acting as a separator.
        const std::string segment = percent_decode(raw_segment);
        if (segment.empty() || segment == ".") continue;
        // The explicit length 3 keeps the NUL in the set; a NUL in a name would cut the path short
        // at open(). Refusing slashes also matters for the append below, since an absolute segment
        // would replace the root.
        if (segment == ".." || !valid_utf8(segment) || is_drive_prefix(segment) ||
            segment.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
            return std::nullopt;
        out /= segment;
    }
    return out;
}

std::string_view static_content_type(const fs::path& file) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".xml", "application/xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".avif", "image/avif"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".pdf", "application/pdf"},
        {".wasm", "application/wasm"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
        {".mp3", "audio/mpeg"},
    };
    // Only the last extension counts: "a.tar.gz" is looked up as ".gz", which is not in the table
    // and so falls to the default. A name like ".html" has no extension at all.
    const std::string ext = file.extension().string();
    for (const auto& [known, type] : kTypes) {
        if (iequals(ext, known)) return type;
    }
    return "application/octet-stream";
}

// Both parameters are references held across the suspension, so the request and the root must
// outlive the task.
Task serve_static(Request& req, const fs::path& root) {
    if (req.method != "GET" && req.method != "HEAD") {
        Response r = bare(405);
        // HTTP requires a 405 to name the methods that are allowed.
        r.set("Allow", "GET,HEAD");
        co_return r;
    }
    Response out;
    try {
        co_await on_blocking_pool([&] { out = answer_static(req, root); });
    } catch (...) {
        // Anything thrown during the file work ends here as a 500, replacing whatever `out` held.
        out = bare(500);
    }
    co_return out;
}

}  // namespace kelmora::http
