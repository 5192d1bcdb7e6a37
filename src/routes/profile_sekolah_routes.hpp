/*
 * Gives the router for "/api/profilesekolah", the access check in front.
 */
#pragma once
#include "http/router.hpp"

namespace kelmora::routes {

http::Router profile_sekolah_routes();

}  // namespace kelmora::routes
