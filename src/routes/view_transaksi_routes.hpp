/*
 * Gives the router for "/api/viewtransaksi", the access check in front.
 */
#pragma once
#include "http/router.hpp"

namespace kelmora::routes {

http::Router view_transaksi_routes();

}  // namespace kelmora::routes
