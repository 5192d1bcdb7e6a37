#include <malloc.h>

#include <cstdlib>
#include <exception>

#include "app/console.hpp"
#include "app/run_server.hpp"
#include "app/settings.hpp"

int main() {
    // Eight malloc arenas for all threads instead of one per thread: memory freed by one
    // thread is found again by the others, which keeps the resident size small; fewer would
    // make the threads queue for the arenas' locks.
    mallopt(M_ARENA_MAX, 8);
    try {
        kelmora::run_server();
    } catch (const std::exception& e) {
        kelmora::fatal("Server error", e.what());
    }
    // The stop lines get a moment to reach the console; one that does not read is left
    // behind, like pending console reads and idle pool threads: none delays the end.
    kelmora::console().drain(kelmora::kConsoleDrainAtEnd);
    std::_Exit(0);
}
