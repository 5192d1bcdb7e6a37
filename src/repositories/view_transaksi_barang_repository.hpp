#pragma once
// The statements of the goods-line report and of the transaction detail.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_pool.hpp"
#include "db/from_row.hpp"
#include "models/view_transaksi_barang.hpp"

namespace kelmora::repositories {

// Every line of the view with its transaction's total: the same SUM(jumlah) over the
// transaction's lines that the grouped reads give, so a total that overflows fails the read
// ("integer overflow") instead of giving a wrong number.
inline constexpr std::string_view kViewTransaksiBarangAllSql =
    "SELECT *, SUM(jumlah) OVER (PARTITION BY id_transaksi) as total FROM view_transaksi_barang";
inline constexpr std::string_view kViewTransaksiBarangByPeriodeSql =
    "SELECT *, SUM(jumlah) as total FROM view_transaksi_barang WHERE id_periode = ? GROUP BY "
    "id_transaksi ORDER BY tgl_bast DESC";
inline constexpr std::string_view kViewTransaksiBarangByTransaksiSql =
    "SELECT *, SUM(jumlah) as total FROM view_transaksi_barang WHERE id_transaksi = ? GROUP BY "
    "id_transaksi ORDER BY tgl_bast DESC";

boost::asio::awaitable<db::DbResult<db::RecordSet<models::ViewTransaksiBarang>>>
find_all_view_transaksi_barang(db::DbPool& pool);
boost::asio::awaitable<db::DbResult<db::RecordSet<models::ViewTransaksiBarang>>>
find_view_transaksi_barang_by_periode(db::DbPool& pool, const std::string& id_periode);
// On the caller's connection: the detail reads the lines and this row in one pool job.
db::DbResult<db::RecordSet<models::ViewTransaksiBarang>> select_view_transaksi_barang_by_transaksi(
    db::Connection& c, const std::string& id_transaksi);

}  // namespace kelmora::repositories
