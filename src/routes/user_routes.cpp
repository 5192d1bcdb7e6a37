/*
 * Routes the listing and the creating of users through one shared path.
 */
#include "routes/user_routes.hpp"

#include "auth/auth_middleware.hpp"
#include "handlers/user_handler.hpp"
#include "http/inputs.hpp"

namespace kelmora::routes {

http::Router user_routes() {
    http::Router router;
    router.get("/api/users", http::handler(handlers::get_all_user))
        .post("/api/users", http::with_json(handlers::create_user));
    // The layer covers the POST too, so creating a user also requires passing the check.
    router.layer(auth::auth_middleware);
    return router;
}

}  // namespace kelmora::routes
