/*
 * Routes the reading and the deleting of one transaction, both behind the access check.
 */
#include "routes/transaksi_routes.hpp"

#include "auth/auth_middleware.hpp"
#include "handlers/transaksi_handler.hpp"
#include "http/inputs.hpp"

namespace kelmora::routes {

http::Router transaksi_routes() {
    using namespace handlers;
    http::Router router;
    // The delete has a path of its own, so "/api/transaksi/:id" answers only GET in this router.
    router.get("/api/transaksi/:id", http::with_id(get_by_id_transaksi))
        .del("/api/deletetransaksi/:id", http::with_id(delete_transaksi))
        .layer(auth::auth_middleware);
    return router;
}

}  // namespace kelmora::routes
