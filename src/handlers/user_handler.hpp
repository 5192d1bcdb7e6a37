#pragma once
// Listing and creating user accounts.
#include "db/db_pool.hpp"
#include "http/message.hpp"
#include "models/user.hpp"

namespace kelmora::handlers {

http::Task get_all_user(db::DbPool& pool);
// The body's "id" is read but not used: the account gets a new one.
http::Task create_user(db::DbPool& pool, models::User& body);

}  // namespace kelmora::handlers
