/*
 * Binds the periode_anggaran handlers to "/api/periodeanggaran" and its item path.
 */
#include "routes/periode_anggaran_routes.hpp"

#include "handlers/periode_anggaran_handler.hpp"
#include "routes/resource_routes.hpp"

namespace kelmora::routes {

http::Router periode_anggaran_routes() {
    using namespace handlers;
    // The get and the delete handler share one type, so swapping them would still compile and make
    // a GET delete.
    return resource_routes("/api/periodeanggaran", get_all_periode_anggaran,
                           create_periode_anggaran, get_by_id_periode_anggaran,
                           update_periode_anggaran, delete_periode_anggaran);
}

}  // namespace kelmora::routes
