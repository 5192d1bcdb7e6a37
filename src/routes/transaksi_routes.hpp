/*
 * Gives the router for reading and deleting a single transaction.
 */
#pragma once
#include "http/router.hpp"

namespace kelmora::routes {

http::Router transaksi_routes();

}  // namespace kelmora::routes
