#pragma once
// The cross-origin policy: any origin, any method, any header; no credentials, no max-age.
#include "http/message.hpp"

namespace kelmora::http {

// The answer to every OPTIONS request, whatever its path.
Response preflight_response();

// Adds the policy's headers to an answer that is not to OPTIONS.
void add_cors_headers(Response& r);

}  // namespace kelmora::http
