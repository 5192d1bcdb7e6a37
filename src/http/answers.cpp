/*
 * Each helper fills a fresh Response; the JSON and text ones also set a content type, the
 * status-only one leaves body and headers empty.
 */
#include "http/answers.hpp"

namespace kelmora::http {

Response json_response(std::string body, unsigned http_status) {
    Response r;
    r.status = http_status;
    r.set("Content-Type", std::string(kJson));
    r.body = std::move(body);
    return r;
}

Response text_response(unsigned http_status, std::string body) {
    Response r;
    r.status = http_status;
    r.set("Content-Type", std::string(kText));
    r.body = std::move(body);
    return r;
}

Response status_response(unsigned http_status) {
    Response r;
    r.status = http_status;
    return r;
}

Response api_message(std::string_view message, std::uint16_t status, unsigned http_status) {
    // The envelope's own `status` is separate from the HTTP status: message "ok" with status 200
    // gives {"message":"ok","status":200,"data":null}.
    return json_response(envelope_text(message, status, [](std::string& out) { out += "null"; }),
                         http_status);
}

}  // namespace kelmora::http
