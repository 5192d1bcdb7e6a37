/*
 * Follows a user record from creation through reading a database row to its JSON output. Rows come
 * from literal SELECTs on an in-memory SQLite database, so the reader is tested without a table or
 * migrations.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "auth/password.hpp"
#include "auth/users.hpp"
#include "db/db_pool.hpp"
#include "db/from_row.hpp"
#include "db/url.hpp"
#include "json/json_writer.hpp"
#include "resource/record.hpp"

namespace kelmora::auth {
namespace {

// The third group must start with 4, the version, and the fourth with 8, 9, a or b, the variant.
const std::regex kUuidV4(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");

TEST(AuthUserModel, UuidsAreRandomVersion4Texts) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = resource::new_uuid_v4();
        EXPECT_TRUE(std::regex_match(id, kUuidV4)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(AuthUserModel, NewUserHashesThePasswordAndCopiesTheRest) {
    // The name is split because a hex escape takes every hex digit after it: "\xBCdi" would read
    // the d as part of the escape.
    const User u = new_user(" Budi ", "rahasia", "",
                            "B\xC3\xBC"
                            "di");
    EXPECT_TRUE(std::regex_match(u.id, kUuidV4)) << u.id;
    EXPECT_EQ(u.username, " Budi ");
    EXPECT_EQ(u.level, "");
    EXPECT_EQ(u.nama,
              "B\xC3\xBC"
              "di");
    // The salt is fresh for each hash, so the test checks prefix, length and a verification, not a
    // fixed text.
    EXPECT_TRUE(u.password.starts_with("$2b$12$")) << u.password;
    EXPECT_EQ(u.password.size(), 60u);
    EXPECT_EQ(verify_password("rahasia", u.password), PasswordCheck::Match);
}

// A User read from the first row of `sql`.
db::DbResult<std::optional<User>> user_of(std::string_view sql) {
    // The pool is closed before the rows are read, so the fetched set has to outlive its
    // connection.
    auto pool = db::DbPool::open(db::parse_database_url("sqlite::memory:").value()).value();
    auto rows = pool->run_blocking([&](db::Connection& c) { return c.fetch_set(sql); });
    pool->close();
    if (!rows) return fail(rows.error());
    return db::first_from_set<User>(rows.value());
}

TEST(AuthUserModel, RowReaderTakesTextByNameAndNullAsEmpty) {
    // The columns stand in reverse order, so a reader going by position would mix up the fields.
    auto u =
        user_of("SELECT 'N' AS nama, NULL AS level, 'h' AS password, 'u' AS username, '7' AS id");
    ASSERT_TRUE(u && *u);
    EXPECT_EQ((*u)->id, "7");
    EXPECT_EQ((*u)->username, "u");
    EXPECT_EQ((*u)->password, "h");
    EXPECT_EQ((*u)->level, "");
    EXPECT_EQ((*u)->nama, "N");

    // x'68' is a blob holding the byte of 'h': the type is refused even where the bytes agree.
    EXPECT_FALSE(
        user_of("SELECT 'N' AS nama, 'l' AS level, x'68' AS password, 'u' AS username, "
                "'7' AS id"));
    // A missing nama column is an error, while a NULL value reads as empty.
    EXPECT_FALSE(user_of("SELECT '1' AS id, 'u' AS username, 'h' AS password, 'l' AS level"));
}

TEST(AuthUserModel, JsonForms) {
    // The stored hash must not appear in the response.
    EXPECT_EQ(json::to_json(user_response(User{"1", "admin", "$2b$hash", "admin", "Admin"})),
              R"({"id":"1","username":"admin","level":"admin","nama":"Admin"})");
    EXPECT_EQ(json::to_json(auth_response_success({"t.o.k"})),
              R"({"success":200,"message":"Success","data":{"token":"t.o.k"}})");
    EXPECT_EQ(json::to_json(auth_response_error("Username atau password salah")),
              R"({"success":403,"message":"Username atau password salah","data":null})");
}

}  // namespace
}  // namespace kelmora::auth
