#pragma once
// The access check in front of every guarded route group.
#include <optional>

#include "http/message.hpp"

namespace kelmora::auth {

// nullopt lets the request through; otherwise the refusal: 401, empty body, no header of its
// own. A `http::Guard` for `Router::layer`.
std::optional<http::Response> auth_middleware(const http::Request& req);

}  // namespace kelmora::auth
