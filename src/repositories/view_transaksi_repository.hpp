#pragma once
// The statements of the transaction report.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_pool.hpp"
#include "db/from_row.hpp"
#include "models/view_transaksi.hpp"

namespace kelmora::repositories {

inline constexpr std::string_view kViewTransaksiAllSql = "SELECT * FROM view_transaksi";
inline constexpr std::string_view kViewTransaksiByPeriodeSql =
    "SELECT * FROM view_transaksi WHERE id_periode = ?";

boost::asio::awaitable<db::DbResult<db::RecordSet<models::ViewTransaksi>>> find_all_view_transaksi(
    db::DbPool& pool);
// The first row of the period, if any.
boost::asio::awaitable<db::DbResult<std::optional<models::ViewTransaksi>>>
find_view_transaksi_by_periode(db::DbPool& pool, const std::string& id_periode);

}  // namespace kelmora::repositories
