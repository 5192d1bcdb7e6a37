#pragma once
// Start-up's two database steps: the fixed database file and the pool of DATABASE_URL.
#include <string>
#include <string_view>

#include "db/db_pool.hpp"

namespace kelmora {

inline constexpr std::string_view kFixedDatabaseUrl = "sqlite://C:/Kelmora/database/kelmora.db";
// kFixedDatabaseUrl with every "sqlite://" removed.
std::string fixed_database_file();
// The directory of the fixed file, with a trailing "/".
inline constexpr std::string_view kBackupDirectory = "C:/Kelmora/database/";

// Creates the fixed file's directory, opens a pool on it with create-if-missing and prints
// "Database baru dibuat" when nothing existed at the path.
db::DbResult<db::DbPoolPtr> init_db();

// Loads .env, reads DATABASE_URL and opens DbPool; fatal (exit 101) on failure.
db::DbPoolPtr connect_db();

}  // namespace kelmora
