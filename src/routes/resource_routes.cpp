/*
 * Turns one path and a set of handlers into a complete router for a resource.
 */
#include "routes/resource_routes.hpp"

#include <string>

#include "auth/auth_middleware.hpp"

namespace kelmora::routes {

http::Router resource_routes(std::string_view collection_path, ResourceHandlers handlers) {
    // "/api/gtk" becomes "/api/gtk/:id", so the collection path must come without a trailing
    // slash.
    const std::string item_path = std::string(collection_path) + "/:id";
    http::Router router;
    router.get(collection_path, std::move(handlers.list))
        .post(collection_path, std::move(handlers.create));
    router.get(item_path, std::move(handlers.get_by_id));
    // Kop_sekolah passes an empty update handler, and its item path then gets no PUT.
    if (handlers.update) router.put(item_path, std::move(handlers.update));
    router.del(item_path, std::move(handlers.remove));
    router.layer(auth::auth_middleware);
    return router;
}

}  // namespace kelmora::routes
