/*
 * Runs each request through the cross-origin check, then the router, then the header step.
 */
#include "http/app.hpp"

#include "http/cors.hpp"

namespace kelmora::http {

Task handle_request(Request& req, const Router& router,
                    const std::function<Task(Request&)>& static_fallback) {
    if (req.method == "OPTIONS") co_return preflight_response();
    Response r = co_await router.dispatch(req, static_fallback);
    // Applied to whatever dispatch returns, refusals included; an exception from dispatch leaves
    // before this step.
    add_cors_headers(r);
    co_return r;
}

App make_app(const Router& router, const std::function<Task(Request&)>& static_fallback) {
    return [router = &router, fallback = &static_fallback](Request& req) {
        return handle_request(req, *router, *fallback);
    };
}

}  // namespace kelmora::http
