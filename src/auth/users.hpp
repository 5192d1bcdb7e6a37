#pragma once
// User accounts and the login's request and answer types.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/describe.hpp"
#include "db/db_pool.hpp"
#include "db/row.hpp"
#include "http/router.hpp"

namespace kelmora::auth {

// One row of the table User; `password` holds the bcrypt hash (the plain password in a create
// request).
struct User {
    std::string id;
    std::string username;
    std::string password;
    std::string level;
    std::string nama;
};
KELMORA_DESCRIBE(User, (id, username, password, level, nama))

// What clients see of an account: never the password hash.
struct UserResponse {
    std::string id;
    std::string username;
    std::string level;
    std::string nama;
};
KELMORA_DESCRIBE(UserResponse, (id, username, level, nama))

// A new id and the bcrypt hash of `password`; the other texts copied unchanged.
User new_user(std::string_view username, std::string_view password, std::string_view level,
              std::string_view nama);

UserResponse user_response(const User& user);

struct LoginRequest {
    std::string username;
    std::string password;
};
KELMORA_DESCRIBE(LoginRequest, (username, password))

struct LoginResponse {
    std::string token;
};
KELMORA_DESCRIBE(LoginResponse, (token))

// The login's envelope: "success", "message", "data" (null when absent).
struct AuthResponse {
    std::uint16_t success = 0;
    std::string message;
    std::optional<LoginResponse> data;
};
KELMORA_DESCRIBE(AuthResponse, (success, message, data))

AuthResponse auth_response_success(LoginResponse data);
AuthResponse auth_response_error(std::string_view message);

// Checks the user name and password; answers with a token or the refusal.
http::Task login(db::DbPool& pool, LoginRequest& body);

// POST "/login", which needs no token.
http::Router auth_routes(db::DbPool& pool);
// GET and POST "/api/users".
http::Router user_routes(db::DbPool& pool);

}  // namespace kelmora::auth
