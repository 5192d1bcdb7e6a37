/*
 * Declares the goods-line handlers as tasks that take the pool, id and body by reference, so the
 * caller keeps these alive until the task has finished.
 */
#pragma once
// The HTTP handlers of the goods lines.
#include <string>

#include "db/db_pool.hpp"
#include "http/message.hpp"
#include "models/barang.hpp"

namespace kelmora::handlers {

http::Task get_all_barang(db::DbPool& pool);
http::Task get_by_id_barang(db::DbPool& pool, const std::string& id);
http::Task get_barang_by_transaksi(db::DbPool& pool, const std::string& id);
http::Task update_barang(db::DbPool& pool, const std::string& id,
                         models::UpdateBarangRequest& body);
http::Task delete_barang(db::DbPool& pool, const std::string& id);

}  // namespace kelmora::handlers
