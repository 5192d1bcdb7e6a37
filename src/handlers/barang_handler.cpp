/*
 * Passes the list, get, update and delete of goods lines to the shared resource handlers over one
 * service; the lookup by transaction has its own service call.
 */
#include "handlers/barang_handler.hpp"

#include "handlers/resource_handler.hpp"
#include "services/barang_service.hpp"

namespace kelmora::handlers {

using services::barang_service;

http::Task get_all_barang(db::DbPool& pool) {
    return resource::list(barang_service, pool);
}

http::Task get_by_id_barang(db::DbPool& pool, const std::string& id) {
    return resource::get_by_id(barang_service, pool, id);
}

http::Task get_barang_by_transaksi(db::DbPool& pool, const std::string& id) {
    // An empty result is answered with status 200 and an empty array, not with 404.
    co_return resource::list_answer(co_await services::find_barang_by_transaksi(pool, id));
}

// The returned task refers to id and body without copying them, so both must outlive it.
http::Task update_barang(db::DbPool& pool, const std::string& id,
                         models::UpdateBarangRequest& body) {
    return resource::update(barang_service, pool, id, body);
}

http::Task delete_barang(db::DbPool& pool, const std::string& id) {
    return resource::remove(barang_service, pool, id);
}

}  // namespace kelmora::handlers
