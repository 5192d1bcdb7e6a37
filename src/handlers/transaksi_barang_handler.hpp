#pragma once
// The HTTP handlers of the transaction headers and of the create with goods lines.
#include <string>

#include "db/db_pool.hpp"
#include "http/message.hpp"
#include "models/transaksi_barang.hpp"

namespace kelmora::handlers {

http::Task get_all_transaksi_barang(db::DbPool& pool);
http::Task create_transaksi_barang(db::DbPool& pool, models::CreateTransaksiRequest& body);
http::Task get_by_id_transaksi_barang(db::DbPool& pool, const std::string& id);
http::Task update_transaksi_barang(db::DbPool& pool, const std::string& id,
                                   models::UpdateTransaksiBarangRequest& body);
http::Task delete_transaksi_barang(db::DbPool& pool, const std::string& id);

}  // namespace kelmora::handlers
