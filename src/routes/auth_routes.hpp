#pragma once
#include "http/router.hpp"

namespace kelmora::routes {

// POST "/login", without the access check.
http::Router auth_routes();

}  // namespace kelmora::routes
