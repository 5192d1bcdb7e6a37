#include "core/fatal.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/console.hpp"

namespace kelmora {

void fatal(std::string_view message, std::string_view detail) {
    // What the console was given comes first, unless it does not read.
    console().drain(kConsoleDrainAtEnd);
    std::string line(message);
    if (!detail.empty()) {
        line += ": ";
        line += detail;
    }
    line += '\n';
    (void)!::write(2, line.data(), line.size());
    std::_Exit(101);
}

}  // namespace kelmora
