/*
 * Gives the router for reading, changing and deleting goods lines.
 */
#pragma once
#include "http/router.hpp"

namespace kelmora::routes {

http::Router barang_routes();

}  // namespace kelmora::routes
