#pragma once
// The reads of the goods-line report and of the transaction detail.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "db/db_pool.hpp"
#include "db/from_row.hpp"
#include "models/view_transaksi_barang.hpp"

namespace kelmora::services {

// One row per goods line, each with its transaction's total.
boost::asio::awaitable<db::DbResult<db::RecordSet<models::ViewTransaksiBarang>>>
get_all_view_transaksi_barang(db::DbPool& pool);
// One row per transaction of the period, newest tgl_bast (as text) first.
boost::asio::awaitable<db::DbResult<db::RecordSet<models::ViewTransaksiBarang>>>
get_view_transaksi_barang_by_periode(db::DbPool& pool, const std::string& id_periode);
// At most one row: the transaction with its total.
db::DbResult<db::RecordSet<models::ViewTransaksiBarang>> select_view_transaksi_barang_by_transaksi(
    db::Connection& c, const std::string& id_transaksi);

}  // namespace kelmora::services
