#pragma once
// The whole request path above the server: the cross-origin layer around the router, whose
// unmatched paths go to the static front end.
#include <functional>

#include "http/message.hpp"
#include "http/router.hpp"

namespace kelmora::http {

using App = std::function<Task(Request&)>;

// OPTIONS is answered by the cross-origin layer at once; everything else is dispatched and
// leaves with the cross-origin headers.
Task handle_request(Request& req, const Router& router,
                    const std::function<Task(Request&)>& static_fallback);

// The app for Server. `router` and `static_fallback` must outlive the server.
App make_app(const Router& router, const std::function<Task(Request&)>& static_fallback);

}  // namespace kelmora::http
