/*
 * Decides from the Authorization header alone whether a request may go on, answering 401 unless it
 * carries a valid token.
 */
#include "auth/auth_middleware.hpp"

#include <string_view>

#include "auth/jwt.hpp"
#include "http/answers.hpp"

namespace kelmora::auth {

namespace {

constexpr std::string_view kBearer = "Bearer ";

// Visible ASCII, the blank and TAB.
bool plain_header_text(std::string_view value) {
    for (unsigned char c : value) {
        if (c != 0x09 && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

}  // namespace

std::optional<http::Response> auth_middleware(const http::Request& req) {
    const std::string* value = req.header("Authorization");
    // The null test must come first, as later tests dereference the pointer. The prefix match is
    // case-sensitive, and the token's claims are discarded.
    if (value == nullptr || value->empty() || !plain_header_text(*value) ||
        !value->starts_with(kBearer) ||
        !verify_token(std::string_view(*value).substr(kBearer.size())))
        return http::status_response(401);
    return std::nullopt;
}

}  // namespace kelmora::auth
