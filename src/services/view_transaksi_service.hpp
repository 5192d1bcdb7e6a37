#pragma once
// The reads of the transaction report, passed through unchanged.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/db_pool.hpp"
#include "db/from_row.hpp"
#include "models/view_transaksi.hpp"

namespace kelmora::services {

boost::asio::awaitable<db::DbResult<db::RecordSet<models::ViewTransaksi>>> get_all_view_transaksi(
    db::DbPool& pool);
boost::asio::awaitable<db::DbResult<std::optional<models::ViewTransaksi>>>
get_view_transaksi_by_periode(db::DbPool& pool, const std::string& id_periode);

}  // namespace kelmora::services
