/*
 * Lists and creates user accounts, and builds the answer bodies that the login shares. Both
 * handlers turn a User into a UserResponse before writing JSON, which keeps the stored hash out of
 * the answer. Creating an account hashes the password on the password pool first and only then
 * runs the insert.
 */
#include "auth/users.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "auth/password.hpp"
#include "auth/password_pool.hpp"
#include "db/connection.hpp"
#include "db/from_row.hpp"
#include "http/answers.hpp"
#include "http/inputs.hpp"
#include "json/json_writer.hpp"
#include "resource/record.hpp"
#include "resource/store.hpp"

namespace kelmora::auth {

// Hashes on the calling thread and blocks it for the whole bcrypt run, so coroutines should call
// it through on_password_pool.
User new_user(std::string_view username, std::string_view password, std::string_view level,
              std::string_view nama) {
    return User{resource::new_uuid_v4(), std::string(username), hash_password(password),
                std::string(level), std::string(nama)};
}

UserResponse user_response(const User& user) {
    return UserResponse{user.id, user.username, user.level, user.nama};
}

AuthResponse auth_response_success(LoginResponse data) {
    return AuthResponse{200, "Success", std::move(data)};
}

// The number is 403 for every error, including database failures that are sent with HTTP status
// 500.
AuthResponse auth_response_error(std::string_view message) {
    return AuthResponse{403, std::string(message), std::nullopt};
}

namespace {

constexpr std::string_view kSelectUsers = "SELECT id, username, password, level, nama FROM User";
constexpr std::string_view kInsertUser =
    "INSERT INTO User (id, username, password, level, nama) VALUES (?, ?, ?, ?, ?)";

constexpr std::string_view kListFailed = "Database error: ";
constexpr std::string_view kInsertFailed = "Failed to insert user: ";

// Failures go out as plain text with status 500, while successful answers are JSON.
http::Response failure(std::string_view prefix, const db::DbError& e) {
    std::string body(prefix);
    body += e.text;
    return http::text_response(500, std::move(body));
}

http::Task get_all_user(db::DbPool& pool) {
    auto rows = co_await resource::fetch_records<User>(pool, kSelectUsers, {});
    // The query and the conversion of its rows can fail separately; both give the same prefix,
    // followed by their own error text.
    if (!rows) co_return failure(kListFailed, rows.error());
    auto read = rows->read();
    if (!read) co_return failure(kListFailed, read.error());

    std::vector<UserResponse> users;
    users.reserve(read->size());
    for (const auto& user : *read) users.push_back(user_response(user));
    co_return http::json_response(json::to_json(users));
}

http::Task create_user(db::DbPool& pool, User& body) {
    // Filled by the pool job from the request's texts. An id in the request is ignored, since
    // new_user makes a fresh one.
    User user;
    co_await on_password_pool(
        [&] { user = new_user(body.username, body.password, body.level, body.nama); });
    // The five placeholders follow the order of User's described fields, so a change to one needs
    // the same change in the other.
    auto inserted = co_await resource::execute(pool, kInsertUser, resource::args_of(user));
    if (!inserted) co_return failure(kInsertFailed, inserted.error());
    co_return http::json_response(json::to_json(user_response(user)));
}

}  // namespace

http::Router user_routes(db::DbPool& pool) {
    http::Router router;
    router.get("/api/users", http::no_input([&pool] { return get_all_user(pool); }))
        .post("/api/users",
              http::with_json<User>([&pool](User& body) { return create_user(pool, body); }));
    return router;
}

}  // namespace kelmora::auth
