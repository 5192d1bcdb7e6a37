#pragma once
// The school's records: staff, the school profile and the letterhead images, one route group
// each. `pool` outlives the routers.
#include "db/db_pool.hpp"
#include "http/router.hpp"

namespace kelmora::school {

http::Router gtk_routes(db::DbPool& pool);
http::Router profile_sekolah_routes(db::DbPool& pool);
http::Router kop_sekolah_routes(db::DbPool& pool);

}  // namespace kelmora::school
