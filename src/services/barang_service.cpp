/*
 * Passes calls on goods lines to the repository and returns its results unchanged. The pool
 * version is awaited; the two on a caller's connection return their result directly.
 */
#include "services/barang_service.hpp"

namespace kelmora::services {

// Only the repository is given, so make keeps its default value.
const ResourceService<models::Barang> barang_service{repositories::kBarangRepository};

boost::asio::awaitable<db::DbResult<db::RecordSet<models::Barang>>> find_barang_by_transaksi(
    db::DbPool& pool, const std::string& id_transaksi) {
    // Without the qualifier the name would find this function itself and recurse without end.
    return repositories::find_barang_by_transaksi(pool, id_transaksi);
}

db::DbResult<db::RecordSet<models::Barang>> select_barang_by_transaksi(
    db::Connection& c, const std::string& id_transaksi) {
    return repositories::select_barang_by_transaksi(c, id_transaksi);
}

db::DbResult<std::uint64_t> delete_barang_by_transaksi(db::Connection& c,
                                                       const std::string& id_transaksi) {
    return repositories::delete_barang_by_transaksi(c, id_transaksi);
}

}  // namespace kelmora::services
