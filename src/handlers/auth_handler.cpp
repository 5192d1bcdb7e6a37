/*
 * Answers a login: looks the user name up through the database pool, checks the password on the
 * password pool and, on a match, answers with a new token made from the user's id. Each step waits
 * for the one before, and the first that fails ends the login. Refusals share one helper, so they
 * have the same body shape as a success and differ in status and message.
 */
#include "handlers/auth_handler.hpp"

#include <optional>
#include <string_view>

#include "auth/jwt.hpp"
#include "auth/password.hpp"
#include "auth/password_pool.hpp"
#include "http/answers.hpp"
#include "json/json_writer.hpp"

namespace kelmora::handlers {

namespace {

constexpr std::string_view kSelectUserByName =
    "SELECT id, username, password, level, nama FROM User WHERE username = ?";

// An unknown user name and a wrong password answer alike.
constexpr std::string_view kWrongCredentials = "Username atau password salah";
constexpr std::string_view kDatabaseError = "Database error";
constexpr std::string_view kVerifyError = "Verify password error";
constexpr std::string_view kTokenError = "Generate token gagal";

http::Response auth_answer(unsigned http_status, const models::AuthResponse& body) {
    return http::json_response(json::to_json(body), http_status);
}

http::Response refuse(unsigned http_status, std::string_view message) {
    return auth_answer(http_status, models::auth_response_error(message));
}

}  // namespace

http::Task login(db::DbPool& pool, models::LoginRequest& body) {
    auto row = co_await pool.run([&](db::Connection& c) {
        return c.fetch_optional(kSelectUserByName, {std::string_view(body.username)});
    });
    // Two layers: a failed query ends here with 500, while a query that worked but found no row
    // goes on to the unknown-name branch.
    if (!row) co_return refuse(500, kDatabaseError);
    if (!row.value()) {
        // The same bcrypt work as for a known name, so that the answer's time does not tell
        // which names have an account.
        co_await auth::on_password_pool(
            [&] { (void)auth::verify_password(body.password, auth::kNoAccountHash); });
        co_return refuse(401, kWrongCredentials);
    }

    auto user = models::user_from_row(*row.value());
    if (!user) co_return refuse(500, kDatabaseError);

    // Starts as Error, so the switch can reach Match only if verify_password returned it. The
    // co_await finishes before check is read.
    auto check = auth::PasswordCheck::Error;
    co_await auth::on_password_pool(
        [&] { check = auth::verify_password(body.password, user->password); });
    switch (check) {
        case auth::PasswordCheck::Error:
            co_return refuse(500, kVerifyError);
        case auth::PasswordCheck::Mismatch:
            co_return refuse(401, kWrongCredentials);
        case auth::PasswordCheck::Match:
            break;
    }

    // Only the Match case gets here, since the other two have already answered.
    auto token = auth::generate_token(user->id);
    if (!token) co_return refuse(500, kTokenError);
    co_return auth_answer(200, models::auth_response_success({std::move(token).value()}));
}

}  // namespace kelmora::handlers
