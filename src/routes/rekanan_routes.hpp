/*
 * Gives the router for "/api/rekanan", the access check in front.
 */
#pragma once
#include "http/router.hpp"

namespace kelmora::routes {

http::Router rekanan_routes();

}  // namespace kelmora::routes
