#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "main/run_server.hpp"
#include "main/settings.hpp"

int main() {
    // Answers of a few hundred kilobytes are made and freed all the time: keep them in the
    // heap instead of mapping and unmapping pages (and flushing every core's TLB) for each.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
    try {
        kelmora::run_server();
    } catch (const std::exception& e) {
        kelmora::fatal("Server error", e.what());
    }
    std::fflush(stdout);
    // Pending console reads and idle pool threads must not delay the end of the process.
    std::_Exit(0);
}
