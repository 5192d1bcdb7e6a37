/*
 * Gives the router for "/api/gtk", with the access check already applied.
 */
#pragma once
#include "http/router.hpp"

namespace kelmora::routes {

http::Router gtk_routes();

}  // namespace kelmora::routes
