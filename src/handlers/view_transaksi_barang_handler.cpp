/*
 * Answers the transaction view, whole or for one period, from service calls and the shared
 * answers.
 */
#include "handlers/view_transaksi_barang_handler.hpp"

#include <vector>

#include "handlers/resource_handler.hpp"
#include "http/answers.hpp"
#include "services/view_transaksi_barang_service.hpp"

namespace kelmora::handlers {

http::Task get_all_view_transaksi_barang(db::DbPool& pool) {
    co_return resource::list_answer(co_await services::get_all_view_transaksi_barang(pool));
}

// "Success" also when the period has no rows.
http::Task get_view_transaksi_barang_by_periode(db::DbPool& pool, const std::string& id) {
    auto rows = co_await services::get_view_transaksi_barang_by_periode(pool, id);
    if (!rows) co_return http::db_error_response(rows.error());
    // Calls records_answer directly, because list_answer would change the message to kDataKosong
    // for an empty result. The failure check above is needed since records_answer takes the rows
    // themselves.
    co_return resource::records_answer(http::kSuccess, rows.value());
}

}  // namespace kelmora::handlers
