/*
 * Routes the transaction view, as a whole list or selected by an id, behind the access check.
 */
#include "routes/view_transaksi_routes.hpp"

#include "auth/auth_middleware.hpp"
#include "handlers/view_transaksi_handler.hpp"
#include "http/inputs.hpp"

namespace kelmora::routes {

http::Router view_transaksi_routes() {
    using namespace handlers;
    http::Router router;
    // The second path hands its ":id" to get_view_transaksi_by_periode.
    router.get("/api/viewtransaksi", http::handler(get_all_view_transaksi))
        .get("/api/viewtransaksi/:id", http::with_id(get_view_transaksi_by_periode))
        .layer(auth::auth_middleware);
    return router;
}

}  // namespace kelmora::routes
