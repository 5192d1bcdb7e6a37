/*
 * Joins the route groups of all subsystems in two stages: the groups that need a token are
 * gathered and put behind the access check, then added to the login routes.
 */
#include "app/router.hpp"

#include "auth/auth_middleware.hpp"
#include "auth/users.hpp"
#include "budget/budget.hpp"
#include "procurement/procurement.hpp"
#include "school/school.hpp"

namespace kelmora {

http::Router build_router(db::DbPool& pool) {
    http::Router api;
    api.merge(auth::user_routes(pool))
        .merge(budget::periode_anggaran_routes(pool))
        .merge(budget::rekanan_routes(pool))
        .merge(budget::rekening_belanja_routes(pool))
        .merge(procurement::transaksi_barang_routes(pool))
        .merge(procurement::barang_routes(pool))
        .merge(procurement::view_transaksi_barang_routes(pool))
        .merge(procurement::view_transaksi_routes(pool))
        .merge(school::kop_sekolah_routes(pool))
        .merge(school::profile_sekolah_routes(pool))
        .merge(school::gtk_routes(pool))
        .merge(procurement::transaksi_routes(pool))
        .layer(auth::auth_middleware);

    // Login stays outside the layered router because a client has no token yet. A new group that
    // needs the check belongs in the chain above, before the layer call.
    http::Router router;
    router.merge(auth::auth_routes(pool)).merge(std::move(api));
    return router;
}

}  // namespace kelmora
