/*
 * Forwards both reads as plain functions that return the repository's awaitable, with no coroutine
 * of their own.
 */
#include "services/view_transaksi_service.hpp"

#include "repositories/view_transaksi_repository.hpp"

namespace kelmora::services {

boost::asio::awaitable<db::DbResult<db::RecordSet<models::ViewTransaksi>>> get_all_view_transaksi(
    db::DbPool& pool) {
    return repositories::find_all_view_transaksi(pool);
}

// A successful result can still hold an empty optional, which is distinct from an error.
boost::asio::awaitable<db::DbResult<std::optional<models::ViewTransaksi>>>
get_view_transaksi_by_periode(db::DbPool& pool, const std::string& id_periode) {
    return repositories::find_view_transaksi_by_periode(pool, id_periode);
}

}  // namespace kelmora::services
