/*
 * Passes the list, get and update of transactions to the shared resource handlers; create and
 * delete call service functions of their own and share only the answers.
 */
#include "handlers/transaksi_barang_handler.hpp"

#include "handlers/resource_handler.hpp"
#include "http/answers.hpp"
#include "services/transaksi_barang_service.hpp"

namespace kelmora::handlers {

using services::transaksi_barang_service;

http::Task get_all_transaksi_barang(db::DbPool& pool) {
    return resource::list(transaksi_barang_service, pool);
}

http::Task create_transaksi_barang(db::DbPool& pool, models::CreateTransaksiRequest& body) {
    auto created = co_await services::create_transaksi_with_items(pool, body);
    // Only failure is tested: the value of a successful create is not sent back.
    if (!created) co_return http::db_error_response(created.error());
    co_return http::api_message(http::kSuccess, 201);
}

http::Task get_by_id_transaksi_barang(db::DbPool& pool, const std::string& id) {
    return resource::get_by_id(transaksi_barang_service, pool, id);
}

http::Task update_transaksi_barang(db::DbPool& pool, const std::string& id,
                                   models::UpdateTransaksiBarangRequest& body) {
    return resource::update(transaksi_barang_service, pool, id, body);
}

http::Task delete_transaksi_barang(db::DbPool& pool, const std::string& id) {
    // The service's count picks the answer: 0 gives 404, any other count 200.
    co_return resource::changed_answer(co_await services::delete_transaksi_barang_by_id(pool, id));
}

}  // namespace kelmora::handlers
