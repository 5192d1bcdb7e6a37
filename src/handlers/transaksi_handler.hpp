#pragma once
// A transaction as a whole: its detail with total and goods lines, and its delete.
#include <string>

#include "db/db_pool.hpp"
#include "http/message.hpp"

namespace kelmora::handlers {

http::Task get_by_id_transaksi(db::DbPool& pool, const std::string& id);
http::Task delete_transaksi(db::DbPool& pool, const std::string& id);

}  // namespace kelmora::handlers
