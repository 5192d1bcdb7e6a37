#pragma once

namespace kelmora {

// The start-up sequence, serving, and the stop with its backup. Returns after the drain.
void run_server();

}  // namespace kelmora
