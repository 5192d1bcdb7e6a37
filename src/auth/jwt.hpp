#pragma once
// HS256 JSON Web Tokens signed with the bytes of JWT_SECRET.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/describe.hpp"
#include "core/result.hpp"

namespace kelmora::auth {

struct Claims {
    std::string sub;
    std::uint64_t exp = 0;
};

// Set once at start-up, before the listener is bound.
void set_signing_key(std::string key);

Result<std::string, std::string> generate_token(std::string_view user_id);
Result<Claims, std::string> verify_token(std::string_view token);

// Seconds since the epoch; replaceable in tests.
void set_clock(std::function<std::int64_t()> now);

}  // namespace kelmora::auth
