/*
 * Checks and decodes the raw inputs of a handler before it runs, and builds the refusal answers.
 * The path parameter is decoded and checked as UTF-8; the body is collected only after its content
 * type is accepted. The refusals are plain text, not the JSON envelope.
 */
#include "http/inputs.hpp"

#include <cctype>

#include "core/text.hpp"
#include "http/answers.hpp"

namespace kelmora::http {

namespace {

// A media type "application/json" or "application/<name>+json", any letter case, with
// well-formed parameters after it.
bool is_json_content_type(std::string_view value) {
    // Control characters other than tab, and bytes outside ASCII, refuse the whole value, wherever
    // they stand.
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u >= 0x7F) return false;
    }
    auto semi = value.find(';');
    auto media = trim_ows(value.substr(0, semi));
    auto slash = media.find('/');
    if (slash == std::string_view::npos) return false;
    auto type = media.substr(0, slash), subtype = media.substr(slash + 1);
    if (!is_token(type) || !is_token(subtype)) return false;
    // `semi` is the position in `value` of the ";" before the current parameter, or npos after the
    // last one.
    while (semi != std::string_view::npos) {
        auto rest = value.substr(semi + 1);
        auto next = rest.find(';');
        auto param = trim_ows(rest.substr(0, next));
        // `next` counts from the start of `rest`, so it is shifted back: in "a/b;x=1;y=2", semi 3
        // and next 3 give 7, the second ";".
        semi = next == std::string_view::npos ? next : semi + 1 + next;
        if (param.empty()) continue;
        auto eq = param.find('=');
        if (eq == std::string_view::npos || !is_token(param.substr(0, eq))) return false;
        auto v = param.substr(eq + 1);
        bool quoted = v.size() >= 2 && v.front() == '"' && v.back() == '"';
        if (!quoted && !is_token(v)) return false;
    }
    if (!iequals(type, "application")) return false;
    if (iequals(subtype, "json")) return true;
    // More than five characters means a name must stand before the suffix: "problem+json" passes,
    // "+json" alone does not.
    return subtype.size() > 5 && iequals(subtype.substr(subtype.size() - 5), "+json");
}

}  // namespace

std::optional<std::string> decode_path_param(std::string_view raw) {
    std::string out = percent_decode(raw);
    // Checked after decoding, because escapes can produce bytes the raw text did not show: "%FF"
    // is plain ASCII until decoded.
    if (!valid_utf8(out)) return std::nullopt;
    return out;
}

Response invalid_id_response() {
    return text_response(400, "Invalid URL: Invalid UTF-8 in `id`");
}

boost::asio::awaitable<std::variant<std::string, Response>> read_json_bytes(Request& req) {
    const std::string* type = req.header("Content-Type");
    // A missing header is refused like a wrong one, and before the first read of the body.
    if (!type || !is_json_content_type(*type)) {
        co_return text_response(415, "Expected request with `Content-Type: application/json`");
    }
    std::string bytes;
    for (;;) {
        BodyChunk chunk = co_await req.body->next();
        switch (chunk.status) {
            case BodyChunk::Status::Data:
                bytes += chunk.data;
                break;
            // An empty body is not refused here; it goes on as an empty string for the JSON parser
            // to judge.
            case BodyChunk::Status::End:
                co_return bytes;
            case BodyChunk::Status::LimitExceeded:
                co_return text_response(413,
                                        "Failed to buffer the request body: length limit exceeded");
            case BodyChunk::Status::Error:
                co_return text_response(400, "Failed to buffer the request body: " + chunk.error);
        }
    }
}

Response json_rejection(const json::ReadError& e) {
    // Text that is not JSON gets 400; any other kind of read error gets 422.
    if (e.kind == json::ReadError::Kind::Syntax) {
        return text_response(400, "Failed to parse the request body as JSON: " + e.reason);
    }
    return text_response(422,
                         "Failed to deserialize the JSON body into the target type: " + e.reason);
}

}  // namespace kelmora::http
