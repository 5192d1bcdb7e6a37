/*
 * Lists and creates user accounts with SQL of its own instead of the shared resource handlers.
 * Both paths turn each account into a UserResponse before it is written as JSON, and both report a
 * database failure as a 500 text with a prefix naming the operation.
 */
#include "handlers/user_handler.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "auth/password_pool.hpp"
#include "http/answers.hpp"
#include "json/json_writer.hpp"

namespace kelmora::handlers {

namespace {

constexpr std::string_view kSelectUsers = "SELECT id, username, password, level, nama FROM User";
// The placeholders are filled by position, so the argument list in create_user must keep this
// column order.
constexpr std::string_view kInsertUser =
    "INSERT INTO User (id, username, password, level, nama) VALUES (?, ?, ?, ?, ?)";

constexpr std::string_view kListFailed = "Database error: ";
constexpr std::string_view kInsertFailed = "Failed to insert user: ";

http::Response failure(std::string_view prefix, const db::DbError& e) {
    std::string body(prefix);
    body += e.text;
    return http::text_response(500, std::move(body));
}

}  // namespace

http::Task get_all_user(db::DbPool& pool) {
    auto rows = co_await pool.run([](db::Connection& c) { return c.fetch_all(kSelectUsers); });
    if (!rows) co_return failure(kListFailed, rows.error());

    std::vector<models::UserResponse> users;
    users.reserve(rows->size());
    for (const auto& row : *rows) {
        auto user = models::user_from_row(row);
        // One unreadable row fails the whole list; no partial list is sent.
        if (!user) co_return failure(kListFailed, user.error());
        users.push_back(models::user_response(*user));
    }
    co_return http::json_response(json::to_json(users));
}

http::Task create_user(db::DbPool& pool, models::User& body) {
    // Filled in on the password pool. The co_await ends before user is read, and user lives in the
    // coroutine frame, so the views bound below stay valid during the insert.
    models::User user;
    co_await auth::on_password_pool(
        [&] { user = models::new_user(body.username, body.password, body.level, body.nama); });
    auto inserted = co_await pool.run([&](db::Connection& c) {
        return c.execute(kInsertUser, {std::string_view(user.id), std::string_view(user.username),
                                       std::string_view(user.password),
                                       std::string_view(user.level), std::string_view(user.nama)});
    });
    if (!inserted) co_return failure(kInsertFailed, inserted.error());
    // Built from the record just inserted, without reading it back.
    co_return http::json_response(json::to_json(models::user_response(user)));
}

}  // namespace kelmora::handlers
