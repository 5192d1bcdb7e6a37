#pragma once
// Reading a SQLite URL into pool options.
#include <string>
#include <string_view>

#include "db/db_pool.hpp"

namespace kelmora::db {

// Reads a SQLite URL ("sqlite://", "sqlite:" or a bare path; percent-decoding; ":memory:";
// query keys mode, cache, immutable, vfs) into pool options. Other keys are refused.
DbResult<PoolOptions> parse_database_url(std::string_view url);

}  // namespace kelmora::db
