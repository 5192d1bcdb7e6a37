#pragma once
// A streaming reader of multipart/form-data bodies: it finds the parts and hands out their
// content as the body arrives, so it never holds a whole part itself.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "http/message.hpp"

namespace kelmora::http {

// The boundary of a multipart/form-data Content-Type; nullopt when the header is missing, holds
// anything but visible ASCII, blanks and tabs, names another media type, or has no (non-empty)
// boundary parameter.
std::optional<std::string> multipart_boundary(const std::string* content_type);

// The file name of a Content-Disposition value: filename* (UTF-8) when it is present and
// readable, else filename; nullopt when there is none or it is not UTF-8. An unreadable header
// value gives the error instead.
Result<std::optional<std::string>, std::string> disposition_filename(std::string_view value);

struct MultipartError {
    enum class Kind {
        NoBoundary,   // the body ends before its first boundary
        Framing,      // a boundary line followed by something other than "--" or a line end
        PartHeaders,  // a part header that cannot be read
        Incomplete,   // the body ends before the closing boundary
        BodyLimit,    // the body is larger than the limit
        Body,         // the body could not be read
    };
    Kind kind;
    std::string detail;
};

template <class T>
using MultipartResult = Result<T, MultipartError>;

struct MultipartPart {
    std::vector<Header> headers;          // in order
    std::optional<std::string> filename;  // from the first Content-Disposition
};

class MultipartReader {
  public:
    MultipartReader(BodyStream& body, std::string_view boundary);

    // The head of the next part, after skipping what is left of the current one; nullopt after
    // the closing boundary. An error is final: every later call gives it again.
    boost::asio::awaitable<MultipartResult<std::optional<MultipartPart>>> next_part();

    // The next piece of the current part's content; nullopt at its end (and ever after, until
    // next_part).
    boost::asio::awaitable<MultipartResult<std::optional<std::string>>> next_chunk();

  private:
    enum class State { Preamble, AfterDelimiter, Headers, Content, PartEnd, Done, Failed };

    boost::asio::awaitable<bool> fill();  // false at the end of the body or on error
    boost::asio::awaitable<bool> ensure(std::size_t n);
    MultipartError fail_with(MultipartError::Kind kind, std::string detail = {});
    MultipartError fail_at_end(MultipartError::Kind at_end);
    // The next piece of content, or the end of the part; nullopt when more body is needed.
    std::optional<std::optional<std::string>> take_content();
    std::size_t available() const { return buf_.size() - pos_; }

    BodyStream& body_;
    std::string delimiter_;  // CRLF "--" boundary
    std::string buf_;
    std::size_t pos_ = 0;  // bytes before pos_ are consumed
    bool end_ = false;
    std::optional<MultipartError> stream_error_;
    State state_ = State::Preamble;
    std::optional<MultipartError> error_;
};

}  // namespace kelmora::http
