/*
 * Gives the router for letterheads: list, upload, read and delete.
 */
#pragma once
#include "http/router.hpp"

namespace kelmora::routes {

http::Router kop_sekolah_routes();

}  // namespace kelmora::routes
