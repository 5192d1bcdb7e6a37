#pragma once
// The login: user name and password for a signed token.
#include "db/db_pool.hpp"
#include "http/message.hpp"
#include "models/user.hpp"

namespace kelmora::handlers {

http::Task login(db::DbPool& pool, models::LoginRequest& body);

}  // namespace kelmora::handlers
