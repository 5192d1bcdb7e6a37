#pragma once
// The end of a start-up or stop step that cannot go on.
#include <string_view>

namespace kelmora {

// Writes the fixed message, then ": " and the underlying error's text when there is one, to
// the error stream and ends the process with exit status 101.
[[noreturn]] void fatal(std::string_view message, std::string_view detail = {});

}  // namespace kelmora
