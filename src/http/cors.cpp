/*
 * Writes the fixed cross-origin headers for preflight and ordinary answers. Both go through
 * Response::set, so a `vary` value a handler set earlier is overwritten, not extended.
 */
#include "http/cors.hpp"

namespace kelmora::http {

namespace {
constexpr const char* kVary =
    "origin, access-control-request-method, access-control-request-headers";
}

Response preflight_response() {
    Response r;
    r.status = 200;
    r.set("Access-Control-Allow-Origin", "*");
    r.set("vary", kVary);
    r.set("Access-Control-Allow-Methods", "*");
    r.set("Access-Control-Allow-Headers", "*");
    return r;
}

void add_cors_headers(Response& r) {
    r.set("Access-Control-Allow-Origin", "*");
    r.set("vary", kVary);
    r.set("Access-Control-Expose-Headers", "*");
}

}  // namespace kelmora::http
