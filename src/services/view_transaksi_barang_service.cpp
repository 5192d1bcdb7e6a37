/*
 * Hands each report read straight to its repository query and returns the outcome untouched,
 * errors included.
 */
#include "services/view_transaksi_barang_service.hpp"

#include "repositories/view_transaksi_barang_repository.hpp"

namespace kelmora::services {

boost::asio::awaitable<db::DbResult<db::RecordSet<models::ViewTransaksiBarang>>>
get_all_view_transaksi_barang(db::DbPool& pool) {
    return repositories::find_all_view_transaksi_barang(pool);
}

boost::asio::awaitable<db::DbResult<db::RecordSet<models::ViewTransaksiBarang>>>
get_view_transaksi_barang_by_periode(db::DbPool& pool, const std::string& id_periode) {
    // No coroutine frame is made here, so this layer keeps no copy of id_periode.
    return repositories::find_view_transaksi_barang_by_periode(pool, id_periode);
}

// Runs synchronously on the caller's connection, so it also sees rows that connection has not yet
// committed.
db::DbResult<db::RecordSet<models::ViewTransaksiBarang>> select_view_transaksi_barang_by_transaksi(
    db::Connection& c, const std::string& id_transaksi) {
    return repositories::select_view_transaksi_barang_by_transaksi(c, id_transaksi);
}

}  // namespace kelmora::services
