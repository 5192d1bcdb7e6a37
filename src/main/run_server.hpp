#pragma once
#include "http/router.hpp"

namespace kelmora {

// The one router: /login, then the guarded /api/ groups in their fixed order.
http::Router build_router();

// The start-up sequence, serving, and the stop with its backup. Returns after the drain.
void run_server();

}  // namespace kelmora
