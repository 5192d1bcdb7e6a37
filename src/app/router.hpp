#pragma once
// The one router of all subsystems.
#include "db/db_pool.hpp"
#include "http/router.hpp"

namespace kelmora {

// POST "/login" without the access check, then every "/api/" group in its fixed order behind
// it; every handler works on `pool`, which outlives the router.
http::Router build_router(db::DbPool& pool);

}  // namespace kelmora
