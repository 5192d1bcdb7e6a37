#pragma once
#include "http/router.hpp"

namespace kelmora::routes {

// GET and POST "/api/users", behind the access check.
http::Router user_routes();

}  // namespace kelmora::routes
