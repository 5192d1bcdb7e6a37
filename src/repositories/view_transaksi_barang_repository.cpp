/*
 * Runs the goods-line report reads: two hand back an awaitable that works through the pool, and
 * the third runs at once on the connection its caller already holds.
 */
#include "repositories/view_transaksi_barang_repository.hpp"

#include "repositories/resource_repository.hpp"

namespace kelmora::repositories {

// clang-format off: each statement stands whole, as the database receives it.
boost::asio::awaitable<db::DbResult<db::RecordSet<models::ViewTransaksiBarang>>>
find_all_view_transaksi_barang(db::DbPool& pool) {
    return fetch_records<models::ViewTransaksiBarang>(pool, kViewTransaksiBarangAllSql, {});
}

boost::asio::awaitable<db::DbResult<db::RecordSet<models::ViewTransaksiBarang>>>
find_view_transaksi_barang_by_periode(db::DbPool& pool, const std::string& id_periode) {
    // The argument is only a view of id_periode, so the caller's string must live until the
    // returned awaitable finishes. Grouping leaves one row per transaction, highest tgl_bast
    // first.
    return fetch_records<models::ViewTransaksiBarang>(pool, kViewTransaksiBarangByPeriodeSql,
                                                      {std::string_view(id_periode)});
}

db::DbResult<db::RecordSet<models::ViewTransaksiBarang>> select_view_transaksi_barang_by_transaksi(
    db::Connection& c, const std::string& id_transaksi) {
    return select_records<models::ViewTransaksiBarang>(c, kViewTransaksiBarangByTransaksiSql,
                                                     {std::string_view(id_transaksi)});
}

}  // namespace kelmora::repositories
