#pragma once
// The HTTP handlers of the transaction report.
#include <string>

#include "db/db_pool.hpp"
#include "http/message.hpp"

namespace kelmora::handlers {

http::Task get_all_view_transaksi(db::DbPool& pool);
http::Task get_view_transaksi_by_periode(db::DbPool& pool, const std::string& id);

}  // namespace kelmora::handlers
