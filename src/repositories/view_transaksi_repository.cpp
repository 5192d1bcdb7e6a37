/*
 * Hands the transaction report reads to the pool, giving a record set for the full list and at
 * most one record for a period.
 */
#include "repositories/view_transaksi_repository.hpp"

#include "repositories/resource_repository.hpp"

namespace kelmora::repositories {

// clang-format off: each statement stands whole, as the database receives it.
boost::asio::awaitable<db::DbResult<db::RecordSet<models::ViewTransaksi>>> find_all_view_transaksi(
    db::DbPool& pool) {
    return fetch_records<models::ViewTransaksi>(pool, kViewTransaksiAllSql, {});
}

boost::asio::awaitable<db::DbResult<std::optional<models::ViewTransaksi>>>
find_view_transaksi_by_periode(db::DbPool& pool, const std::string& id_periode) {
    // The statement has no ORDER BY, so the database decides which row of several comes first; no
    // row gives an empty optional.
    return fetch_record<models::ViewTransaksi>(pool, kViewTransaksiByPeriodeSql,
                                               {std::string_view(id_periode)});
}

}  // namespace kelmora::repositories
