#include "routes/barang_routes.hpp"

#include "auth/auth_middleware.hpp"
#include "handlers/barang_handler.hpp"
#include "http/inputs.hpp"

namespace kelmora::routes {

// Lines are created only with their transaction, so "/api/barang" has no POST.
http::Router barang_routes() {
    using namespace handlers;
    http::Router router;
    router.get("/api/barang", http::handler(get_all_barang))
        .get("/api/barang/:id", http::with_id(get_by_id_barang))
        .get("/api/barangtransaksi/:id", http::with_id(get_barang_by_transaksi))
        .put("/api/barang/:id", http::with_id_json(update_barang))
        .del("/api/barang/:id", http::with_id(delete_barang))
        .layer(auth::auth_middleware);
    return router;
}

}  // namespace kelmora::routes
