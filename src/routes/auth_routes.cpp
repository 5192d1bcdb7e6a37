/*
 * Routes the login and layers no auth_middleware on it, as callers log in before they can pass
 * that check.
 */
#include "routes/auth_routes.hpp"

#include "handlers/auth_handler.hpp"
#include "http/inputs.hpp"

namespace kelmora::routes {

http::Router auth_routes() {
    http::Router router;
    router.post("/login", http::with_json(handlers::login));
    return router;
}

}  // namespace kelmora::routes
