#pragma once
// The HTTP handlers of the letterhead images.
#include <string>

#include "db/db_pool.hpp"
#include "http/message.hpp"

namespace kelmora::handlers {

http::Task get_all_kop_sekolah(db::DbPool& pool);
http::Task get_by_id_kop_sekolah(db::DbPool& pool, const std::string& id);
// The multipart upload: reads the request body itself, so it is a whole http::Handler.
http::Task upload_kop_sekolah(http::Request& req, db::DbPool& pool);
http::Task delete_kop_sekolah(db::DbPool& pool, const std::string& id);

}  // namespace kelmora::handlers
