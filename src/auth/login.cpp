/*
 * Answers a login by reading the account row, checking the password against its stored hash on the
 * password pool, and signing a token for the account's id. Each step runs only if the one before
 * it succeeded, and each failure ends the coroutine with a refusal. Handlers hold references to
 * the pool and the request body, so both must stay alive until the coroutine finishes.
 */
#include <optional>
#include <string_view>

#include "auth/jwt.hpp"
#include "auth/password.hpp"
#include "auth/password_pool.hpp"
#include "auth/users.hpp"
#include "http/answers.hpp"
#include "http/inputs.hpp"
#include "json/json_writer.hpp"
#include "resource/store.hpp"

namespace kelmora::auth {

namespace {

constexpr std::string_view kSelectUserByName =
    "SELECT id, username, password, level, nama FROM User WHERE username = ?";

// An unknown user name and a wrong password answer alike.
constexpr std::string_view kWrongCredentials = "Username atau password salah";
constexpr std::string_view kDatabaseError = "Database error";
constexpr std::string_view kVerifyError = "Verify password error";
constexpr std::string_view kTokenError = "Generate token gagal";

// The HTTP status is passed separately because the body's `success` number does not follow it: a
// wrong password goes out as HTTP 401 with 403 in the body.
http::Response auth_answer(unsigned http_status, const AuthResponse& body) {
    return http::json_response(json::to_json(body), http_status);
}

http::Response refuse(unsigned http_status, std::string_view message) {
    return auth_answer(http_status, auth_response_error(message));
}

}  // namespace

http::Task login(db::DbPool& pool, LoginRequest& body) {
    auto found = co_await resource::fetch_record<User>(pool, kSelectUserByName,
                                                       resource::text_arg(body.username));
    if (!found) co_return refuse(500, kDatabaseError);
    if (!found.value()) {
        // The same bcrypt work as for a known name, so that the answer's time does not tell
        // which names have an account.
        co_await on_password_pool([&] { (void)verify_password(body.password, kNoAccountHash); });
        co_return refuse(401, kWrongCredentials);
    }
    // Refers into `found`, which lives in the coroutine's frame and so outlasts the wait below.
    const User& user = *found.value();

    // Written by the pool job and read only after the co_await has returned, so the two threads
    // need no lock.
    auto check = PasswordCheck::Error;
    co_await on_password_pool([&] { check = verify_password(body.password, user.password); });
    switch (check) {
        case PasswordCheck::Error:
            co_return refuse(500, kVerifyError);
        case PasswordCheck::Mismatch:
            co_return refuse(401, kWrongCredentials);
        case PasswordCheck::Match:
            break;
    }

    auto token = generate_token(user.id);
    if (!token) co_return refuse(500, kTokenError);
    co_return auth_answer(200, auth_response_success({std::move(token).value()}));
}

http::Router auth_routes(db::DbPool& pool) {
    http::Router router;
    router.post("/login", http::with_json<LoginRequest>(
                              [&pool](LoginRequest& body) { return login(pool, body); }));
    return router;
}

}  // namespace kelmora::auth
