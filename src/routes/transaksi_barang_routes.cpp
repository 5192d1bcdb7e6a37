/*
 * Binds the transaksi_barang handlers to "/api/transaksibarang" and its item path, behind the
 * access check.
 */
#include "routes/transaksi_barang_routes.hpp"

#include "handlers/transaksi_barang_handler.hpp"
#include "http/inputs.hpp"
#include "routes/resource_routes.hpp"

namespace kelmora::routes {

http::Router transaksi_barang_routes() {
    using namespace handlers;
    // Each handler is wrapped here for the inputs it takes, and the braces fill ResourceHandlers
    // by position.
    return resource_routes(
        "/api/transaksibarang",
        {http::handler(get_all_transaksi_barang), http::with_json(create_transaksi_barang),
         http::with_id(get_by_id_transaksi_barang), http::with_id_json(update_transaksi_barang),
         http::with_id(delete_transaksi_barang)});
}

}  // namespace kelmora::routes
