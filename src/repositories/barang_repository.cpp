/*
 * Runs the goods-line statements that work by transaction, plus the insert of a single line. The
 * find function takes the pool and gives an awaitable, while the others take a connection the
 * caller already holds, so several of them can share one database transaction.
 */
#include "repositories/barang_repository.hpp"

namespace kelmora::repositories {

// clang-format off: each statement stands whole, as the database receives it.
boost::asio::awaitable<db::DbResult<db::RecordSet<models::Barang>>> find_barang_by_transaksi(
    db::DbPool& pool, const std::string& id_transaksi) {
    // Returns the awaitable of fetch_records without being a coroutine itself; the bound argument
    // is a view of the caller's string, not a copy.
    return fetch_records<models::Barang>(pool, kBarangByTransaksiSql,
                                         {std::string_view(id_transaksi)});
}

db::DbResult<db::RecordSet<models::Barang>> select_barang_by_transaksi(
    db::Connection& c, const std::string& id_transaksi) {
    return select_records<models::Barang>(c, kBarangByTransaksiSql,
                                          {std::string_view(id_transaksi)});
}

db::DbResult<std::uint64_t> insert_barang(db::Connection& c, const models::Barang& line) {
    return c.execute(kInsertBarangSql, args_of(line));
}

db::DbResult<std::uint64_t> delete_barang_by_transaksi(db::Connection& c,
                                                       const std::string& id_transaksi) {
    return c.execute(kDeleteBarangByTransaksiSql, {std::string_view(id_transaksi)});
}

}  // namespace kelmora::repositories
