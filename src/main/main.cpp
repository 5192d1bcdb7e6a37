#include <cstdio>
#include <cstdlib>
#include <exception>

#include "main/run_server.hpp"
#include "main/settings.hpp"

int main() {
    try {
        kelmora::run_server();
    } catch (const std::exception& e) {
        kelmora::fatal("Server error", e.what());
    }
    std::fflush(stdout);
    // Pending console reads and idle pool threads must not delay the end of the process.
    std::_Exit(0);
}
