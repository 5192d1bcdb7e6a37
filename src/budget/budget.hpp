#pragma once
// The budget reference data: budget periods, spending accounts and vendors, one route group
// each. `pool` outlives the routers.
#include "db/db_pool.hpp"
#include "http/router.hpp"

namespace kelmora::budget {

http::Router periode_anggaran_routes(db::DbPool& pool);
http::Router rekening_belanja_routes(db::DbPool& pool);
http::Router rekanan_routes(db::DbPool& pool);

}  // namespace kelmora::budget
