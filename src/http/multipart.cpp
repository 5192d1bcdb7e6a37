/*
 * Reads a multipart/form-data body as a stream, without holding it whole. The caller takes the
 * boundary from the content type, builds a MultipartReader with it, then alternates next_part,
 * which gives headers and file name, with next_chunk, which gives that part's bytes until it
 * returns an empty optional. All steps share buf_, whose unread bytes start at pos_, and state_,
 * which says what those bytes are. fill is the one place that reads the stream; a failure is
 * stored and returned again by later calls.
 */
#include "http/multipart.hpp"

#include <algorithm>
#include <cstdint>

#include "core/text.hpp"

namespace kelmora::http {

namespace {

constexpr std::string_view kOws = " \t";

struct Param {
    std::string name;
    std::string value;
};

// Parameters after the first ";" of a header value: name "=" (token | quoted-string), blanks
// allowed around each piece. `unquoted_to_semicolon` takes an unquoted value up to the next ";"
// (blanks inside kept), as clients write file names; otherwise it ends at a blank.
std::optional<std::vector<Param>> parse_params(std::string_view s, bool unquoted_to_semicolon) {
    std::vector<Param> out;
    std::size_t i = s.find(';');
    if (i == std::string_view::npos) return out;
    // Each round starts with `i` on a ";" and ends with `i` on the next one or at the end of the
    // text.
    while (i < s.size()) {
        ++i;  // the ";"
        while (i < s.size() && kOws.find(s[i]) != std::string_view::npos) ++i;
        if (i == s.size()) break;  // a trailing ";"
        // Nothing between two semicolons is tolerated as an empty parameter.
        if (s[i] == ';') continue;
        auto eq = s.find('=', i);
        if (eq == std::string_view::npos) return std::nullopt;
        auto name = trim_ows(s.substr(i, eq - i));
        if (!is_token(name)) return std::nullopt;
        i = eq + 1;
        while (i < s.size() && kOws.find(s[i]) != std::string_view::npos) ++i;
        std::string value;
        if (i < s.size() && s[i] == '"') {
            ++i;
            bool closed = false;
            while (i < s.size()) {
                char c = s[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash makes the next character literal, so \" adds a quote to the value
                // instead of closing it.
                if (c == '\\' && i < s.size()) c = s[i++];
                value += c;
            }
            if (!closed) return std::nullopt;
            while (i < s.size() && kOws.find(s[i]) != std::string_view::npos) ++i;
            // After the closing quote only blanks may come before the next ";", so "a"b is
            // refused.
            if (i < s.size() && s[i] != ';') return std::nullopt;
        } else {
            auto end = s.find(';', i);
            if (end == std::string_view::npos) end = s.size();
            auto raw = trim_ows(s.substr(i, end - i));
            // For name=my file.txt the file name mode keeps "my file.txt", while the strict mode
            // used for the boundary refuses the whole header.
            if (!unquoted_to_semicolon && raw.find_first_of(kOws) != std::string_view::npos)
                return std::nullopt;
            value = std::string(raw);
            i = end;
        }
        out.push_back({std::string(name), std::move(value)});
    }
    return out;
}
// An extended value charset "'" language "'" percent-encoded bytes; only UTF-8 is understood.
std::optional<std::string> decode_ext_value(std::string_view v) {
    auto q1 = v.find('\'');
    if (q1 == std::string_view::npos) return std::nullopt;
    auto q2 = v.find('\'', q1 + 1);
    if (q2 == std::string_view::npos) return std::nullopt;
    // For UTF-8''%41b, q1 is 5 and q2 is 6; the language between the quotes is empty here and is
    // ignored in any case. Decoding starts after q2 and gives "Ab".
    if (!iequals(v.substr(0, q1), "UTF-8")) return std::nullopt;
    std::string out;
    for (std::size_t i = q2 + 1; i < v.size(); ++i) {
        if (v[i] != '%') {
            out += v[i];
            continue;
        }
        // Both hex digits must be present: a value ending in "%4" is refused.
        if (i + 2 >= v.size()) return std::nullopt;
        int hi = hex_value(v[i + 1]), lo = hex_value(v[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += char(hi * 16 + lo);
        i += 2;
    }
    if (!valid_utf8(out)) return std::nullopt;
    return out;
}

// Bytes from 0x80 up pass, so file names sent as raw UTF-8 are not refused. The cast to unsigned
// matters: where char is signed, those bytes would be negative and fail the < 0x20 test.
bool valid_header_value(std::string_view v) {
    return std::none_of(v.begin(), v.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

}  // namespace

std::optional<std::string> multipart_boundary(const std::string* content_type) {
    if (!content_type) return std::nullopt;
    const std::string& ct = *content_type;
    for (unsigned char c : ct)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    auto semi = ct.find(';');
    std::string_view media = trim_ows(std::string_view(ct).substr(0, semi));
    auto slash = media.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    if (!iequals(trim_ows(media.substr(0, slash)), "multipart") ||
        !iequals(trim_ows(media.substr(slash + 1)), "form-data"))
        return std::nullopt;
    // Strict mode: an unquoted boundary with a blank inside makes the header unreadable.
    auto params = parse_params(ct, false);
    if (!params) return std::nullopt;
    for (const auto& p : *params) {
        if (!iequals(p.name, "boundary")) continue;
        // The first boundary parameter decides; when it is empty, no later one is tried.
        if (p.value.empty()) return std::nullopt;
        return p.value;
    }
    return std::nullopt;
}

// Fails only when the parameters cannot be parsed. A header without a usable file name succeeds
// with an empty optional, so the two cases stay distinct for next_part.
Result<std::optional<std::string>, std::string> disposition_filename(std::string_view value) {
    auto params = parse_params(value, true);
    if (!params) return fail(std::string("unreadable Content-Disposition"));
    const Param* plain = nullptr;
    const Param* extended = nullptr;
    for (const auto& p : *params) {
        if (!plain && iequals(p.name, "filename")) plain = &p;
        if (!extended && iequals(p.name, "filename*")) extended = &p;
    }
    if (extended) {
        // The extended form is preferred when it decodes; otherwise the plain `filename` is still
        // tried.
        if (auto v = decode_ext_value(extended->value)) return std::optional<std::string>(*v);
    }
    if (plain && valid_utf8(plain->value)) return std::optional<std::string>(plain->value);
    return std::optional<std::string>();
}

// The delimiter includes the CRLF before the dashes, so the line end in front of a boundary
// belongs to the framing and is not handed out as content.
MultipartReader::MultipartReader(BodyStream& body, std::string_view boundary)
    : body_(body), delimiter_("\r\n--" + std::string(boundary)), buf_("\r\n") {
    // The leading CRLF lets a boundary on the body's very first line match like any other.
}

// Enters the Failed state for good and stores the error, which next_part and next_chunk then
// repeat without touching the stream.
MultipartError MultipartReader::fail_with(MultipartError::Kind kind, std::string detail) {
    state_ = State::Failed;
    error_ = MultipartError{kind, std::move(detail)};
    return *error_;
}

MultipartError MultipartReader::fail_at_end(MultipartError::Kind at_end) {
    // When the stream itself broke off, that cause is reported in place of `at_end`, which would
    // only describe its effect.
    if (stream_error_) return fail_with(stream_error_->kind, stream_error_->detail);
    return fail_with(at_end);
}

// Gives true only after adding at least one byte, so callers can loop on it without spinning. It
// may erase the consumed front and change pos_, so absolute positions and views into buf_ do not
// survive a call.
boost::asio::awaitable<bool> MultipartReader::fill() {
    while (!end_) {
        // Dropping the consumed front only once it outweighs the rest keeps copying linear.
        if (pos_ > 0 && pos_ >= buf_.size() / 2) {
            buf_.erase(0, pos_);
            pos_ = 0;
        }
        BodyChunk chunk = co_await body_.next();
        switch (chunk.status) {
            case BodyChunk::Status::Data:
                // An empty chunk is no progress; the loop asks for another.
                if (chunk.data.empty()) continue;
                buf_ += chunk.data;
                co_return true;
            case BodyChunk::Status::End:
                // Once set, the stream is not read again; further calls return false at once.
                end_ = true;
                break;
            case BodyChunk::Status::LimitExceeded:
                end_ = true;
                stream_error_ =
                    MultipartError{MultipartError::Kind::BodyLimit, "length limit exceeded"};
                break;
            case BodyChunk::Status::Error:
                end_ = true;
                stream_error_ = MultipartError{MultipartError::Kind::Body, chunk.error};
                break;
        }
    }
    co_return false;
}

boost::asio::awaitable<bool> MultipartReader::ensure(std::size_t n) {
    while (available() < n) {
        const bool more = co_await fill();
        if (!more) co_return false;
    }
    co_return true;
}

boost::asio::awaitable<MultipartResult<std::optional<MultipartPart>>> MultipartReader::next_part() {
    using Kind = MultipartError::Kind;
    using Out = std::optional<MultipartPart>;
    if (state_ == State::Failed) co_return fail(*error_);
    // Further calls after the closing boundary keep giving an empty optional, which is the normal
    // end and not an error.
    if (state_ == State::Done) co_return Out();

    // Skips whatever the caller left unread of the current part. The loop ends when next_chunk
    // meets the delimiter and moves the state to AfterDelimiter.
    while (state_ == State::Content) {
        auto chunk = co_await next_chunk();
        if (!chunk) co_return fail(std::move(chunk).error());
    }

    if (state_ == State::Preamble) {
        for (;;) {
            auto p = buf_.find(delimiter_, pos_);
            if (p != std::string::npos) {
                pos_ = p + delimiter_.size();
                state_ = State::AfterDelimiter;
                break;
            }
            // Text before the first boundary is dropped, except a tail that could be the start of
            // a delimiter split between two reads. With a 6-byte delimiter and 10 bytes buffered,
            // pos_ moves to 5 and the last 5 bytes stay.
            if (available() >= delimiter_.size()) pos_ = buf_.size() - (delimiter_.size() - 1);
            if (const bool more = co_await fill(); !more)
                co_return fail(fail_at_end(Kind::NoBoundary));
        }
    }

    // After "--boundary": "--" closes the body; otherwise blanks, then the line end.
    if (const bool more = co_await ensure(2); !more) co_return fail(fail_at_end(Kind::Incomplete));
    if (buf_.compare(pos_, 2, "--") == 0) {
        pos_ += 2;
        // Whatever follows the closing "--" is neither checked nor read.
        state_ = State::Done;
        co_return Out();
    }
    for (;;) {
        if (const bool more = co_await ensure(1); !more)
            co_return fail(fail_at_end(Kind::Incomplete));
        if (buf_[pos_] != ' ' && buf_[pos_] != '\t') break;
        ++pos_;
    }
    if (const bool more = co_await ensure(2); !more) co_return fail(fail_at_end(Kind::Incomplete));
    // Also stops a longer line that merely begins with the boundary: with boundary "AB", the line
    // "--ABC" fails here.
    if (buf_.compare(pos_, 2, "\r\n") != 0)
        co_return fail(fail_with(Kind::Framing, "no line end after the boundary"));
    pos_ += 2;
    state_ = State::Headers;

    MultipartPart part;
    for (;;) {
        std::size_t scanned = 0;  // relative to pos_, which fill() may move
        std::size_t eol;
        for (;;) {
            eol = buf_.find("\r\n", pos_ + scanned);
            if (eol != std::string::npos) break;
            // Resumes the search at the last byte already seen, because it may be a CR whose LF
            // has not yet arrived.
            scanned = available() > 0 ? available() - 1 : 0;
            if (const bool more = co_await fill(); !more)
                co_return fail(fail_at_end(Kind::Incomplete));
        }
        // A view into buf_, good only until the next fill; the name and value are copied out
        // before then.
        std::string_view line(buf_.data() + pos_, eol - pos_);
        // The blank line ends the headers. It may come at once, which gives a part with no
        // headers.
        if (line.empty()) {
            pos_ = eol + 2;
            break;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)) ||
            !valid_header_value(line.substr(colon + 1)))
            co_return fail(fail_with(Kind::PartHeaders, "unreadable part header"));
        part.headers.push_back(
            {std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
        pos_ = eol + 2;
    }

    for (const auto& h : part.headers) {
        if (!iequals(h.name, "Content-Disposition")) continue;
        auto name = disposition_filename(h.value);
        if (!name) co_return fail(fail_with(Kind::PartHeaders, std::move(name).error()));
        part.filename = std::move(name).value();
        // Only the first Content-Disposition counts. Without one, the part is still returned, with
        // no file name set here.
        break;
    }
    state_ = State::Content;
    co_return Out(std::move(part));
}

// Works on buffered bytes alone, with three outcomes: an empty outer optional asks for more input,
// an empty inner one marks the end of the part, and a string is content.
std::optional<std::optional<std::string>> MultipartReader::take_content() {
    using Out = std::optional<std::string>;
    if (state_ != State::Content) return Out();
    auto p = buf_.find(delimiter_, pos_);
    // The delimiter stands right at pos_, so all content before it has been handed out. It is
    // consumed here, which is why next_part then starts after it.
    if (p == pos_) {
        pos_ += delimiter_.size();
        state_ = State::AfterDelimiter;
        return Out();
    }
    // Up to the delimiter, or everything but a possible start of it.
    const std::size_t keep = delimiter_.size() - 1;
    // With a 6-byte delimiter, keep is 5: from 20 buffered bytes without a match, 15 are given and
    // 5 held back, since they may begin a delimiter. With a match, everything before it is given.
    const std::size_t n =
        p != std::string::npos ? p - pos_ : (available() > keep ? available() - keep : 0);
    if (n == 0) return std::nullopt;
    Out out(buf_.substr(pos_, n));
    pos_ += n;
    return out;
}

boost::asio::awaitable<MultipartResult<std::optional<std::string>>> MultipartReader::next_chunk() {
    if (state_ == State::Failed) co_return fail(*error_);
    for (;;) {
        if (auto taken = take_content()) co_return std::move(*taken);
        // Running out of input here is a failure, because a part's content ends only at a
        // delimiter. Bytes held back as a possible delimiter are then not delivered.
        if (const bool more = co_await fill(); !more)
            co_return fail(fail_at_end(MultipartError::Kind::Incomplete));
    }
}

}  // namespace kelmora::http
