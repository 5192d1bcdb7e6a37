/*
 * Gives the router for "/api/rekeningbelanja", the access check in front.
 */
#pragma once
#include "http/router.hpp"

namespace kelmora::routes {

http::Router rekening_belanja_routes();

}  // namespace kelmora::routes
