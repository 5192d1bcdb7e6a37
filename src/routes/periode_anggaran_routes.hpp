/*
 * Gives the router for "/api/periodeanggaran", the access check in front.
 */
#pragma once
#include "http/router.hpp"

namespace kelmora::routes {

http::Router periode_anggaran_routes();

}  // namespace kelmora::routes
