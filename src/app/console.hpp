#pragma once
// What the operator sees and does at the console: the banner, the local address, the browser.
#include <string>
#include <string_view>

#include "core/console.hpp"

namespace kelmora {

// The IPv4 address of the interface that carries the default route, or "127.0.0.1".
std::string get_local_ip();

// The welcome banner, thirteen lines to the console.
void print_banner(std::string_view address, std::string_view port_text);
std::string banner_text(std::string_view address, std::string_view port_text);

// Waits on its own thread for one line (or the end) of standard input, then opens `url`
// with xdg-open. Never holds an I/O thread and never delays the end of the process.
void start_open_browser(std::string url);

// Reads `fd` up to its first line feed, or its end, keeping none of it, so that no input can
// make the wait grow. Gives "" when the bytes before were valid UTF-8, otherwise what to tell
// the operator ("Gagal membaca input: ...", without a line feed).
std::string wait_for_enter(int fd);

}  // namespace kelmora
