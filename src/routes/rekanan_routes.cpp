/*
 * Binds the rekanan handlers to "/api/rekanan" and its item path.
 */
#include "routes/rekanan_routes.hpp"

#include "handlers/rekanan_handler.hpp"
#include "routes/resource_routes.hpp"

namespace kelmora::routes {

http::Router rekanan_routes() {
    using namespace handlers;
    // Handlers go by position: list, create, get by id, update, delete.
    return resource_routes("/api/rekanan", get_all_rekanan, create_rekanan, get_by_id_rekanan,
                           update_rekanan, delete_rekanan);
}

}  // namespace kelmora::routes
