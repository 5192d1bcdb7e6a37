#pragma once
// Settings: environment variables, optionally supplied by a .env file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/fatal.hpp"

namespace kelmora {

// Loads the .env of the working directory, or of the nearest parent that has one. An
// assignment never replaces a variable that is already set; a malformed line stops the
// loading there. A missing file is no error.
void load_dotenv();

// The variable's value; nullopt when it is not set or not valid UTF-8.
std::optional<std::string> env_text(const char* name);

// "+"? digits, value <= 65535; nullopt otherwise (the reason goes to `reason`).
std::optional<std::uint16_t> parse_port(std::string_view text, std::string* reason = nullptr);

}  // namespace kelmora
