#pragma once
// Request and answer as the handlers see them; Beast stays inside the server unit.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmora::http {

struct Header {
    std::string name;
    std::string value;
};

// One read from the request body, which arrives as a stream.
struct BodyChunk {
    enum class Status { Data, End, LimitExceeded, Error };
    Status status = Status::End;
    std::string data;   // the bytes (Data)
    std::string error;  // what went wrong (Error)
};

// The request body, read as it arrives. The total is limited to kBodyLimit bytes: the read
// that would pass it gives LimitExceeded.
class BodyStream {
  public:
    virtual ~BodyStream() = default;
    virtual boost::asio::awaitable<BodyChunk> next() = 0;
};

inline constexpr std::size_t kBodyLimit = 2'097'152;

// An answer body produced piece by piece while it is written (a large file), so that it never
// sits in memory whole.
class BodySource {
  public:
    virtual ~BodySource() = default;
    // The length of the whole body, stated before any of it is produced.
    virtual std::uint64_t size() const = 0;
    // The next piece, never empty while bytes remain; nothing when it cannot go on.
    virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;
};

struct Request {
    std::string method;           // as sent, e.g. "GET"
    std::string target;           // raw request target
    std::string path;             // raw (still percent-encoded) path, without the query
    std::string query;            // without "?", empty when none
    std::vector<Header> headers;  // in order of arrival
    std::string raw_id;           // the raw ":id" segment of a matched route
    BodyStream* body = nullptr;   // never null while a handler runs

    // The first header of that name (any letter case), or nullptr.
    const std::string* header(std::string_view name) const;
};

struct Response {
    unsigned status = 200;
    std::vector<Header> headers;
    std::string body;
    // Set for file answers: the Content-Length of a HEAD answer equals the GET's.
    std::optional<std::size_t> head_length;
    // When set, the body comes from here instead of `body`.
    std::shared_ptr<BodySource> source;

    Response& set(std::string name, std::string value);
    const std::string* header(std::string_view name) const;
};

using Task = boost::asio::awaitable<Response>;

}  // namespace kelmora::http
