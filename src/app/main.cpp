#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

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
    std::fflush(stdout);
    // Pending console reads and idle pool threads must not delay the end of the process.
    std::_Exit(0);
}
