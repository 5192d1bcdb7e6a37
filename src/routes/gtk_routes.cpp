/*
 * Binds the gtk handlers to "/api/gtk" and "/api/gtk/:id" through the shared builder, which adds
 * the access check.
 */
#include "routes/gtk_routes.hpp"

#include "handlers/gtk_handler.hpp"
#include "routes/resource_routes.hpp"

namespace kelmora::routes {

http::Router gtk_routes() {
    using namespace handlers;
    return resource_routes("/api/gtk", get_all_gtk, create_gtk, get_by_id_gtk, update_gtk,
                           delete_gtk);
}

}  // namespace kelmora::routes
