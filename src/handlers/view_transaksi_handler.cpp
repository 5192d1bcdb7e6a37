#include "handlers/view_transaksi_handler.hpp"

#include "handlers/resource_handler.hpp"
#include "services/view_transaksi_service.hpp"

namespace kelmora::handlers {

http::Task get_all_view_transaksi(db::DbPool& pool) {
    co_return resource::list_answer(co_await services::get_all_view_transaksi(pool));
}

// One record, the period's first row, never an array.
http::Task get_view_transaksi_by_periode(db::DbPool& pool, const std::string& id) {
    co_return resource::record_answer(co_await services::get_view_transaksi_by_periode(pool, id));
}

}  // namespace kelmora::handlers
