#pragma once
// The schema: nine tables, two report views, the administrator account and the spending
// accounts, created where missing at every start; and the goods-line index where it fits.
#include <string_view>

#include "db/db_pool.hpp"

namespace kelmora {

// Runs the schema statements one after another on `pool`; the first failure ends the run and
// is returned (earlier statements keep their effect). `admin_password_hash` is the bcrypt hash
// that the administrator account receives when it is created.
db::DbResult<Unit> run_migrations(db::DbPool& pool, std::string_view admin_password_hash);

}  // namespace kelmora
