/*
 * Binds the rekening_belanja handlers to "/api/rekeningbelanja" and its item path, behind the
 * access check.
 */
#include "routes/rekening_belanja_routes.hpp"

#include "handlers/rekening_belanja_handler.hpp"
#include "routes/resource_routes.hpp"

namespace kelmora::routes {

http::Router rekening_belanja_routes() {
    using namespace handlers;
    // Update takes the id before the body and create takes no id, so these two cannot be swapped
    // unnoticed.
    return resource_routes("/api/rekeningbelanja", get_all_rekening_belanja,
                           create_rekening_belanja, get_by_id_rekening_belanja,
                           update_rekening_belanja, delete_rekening_belanja);
}

}  // namespace kelmora::routes
