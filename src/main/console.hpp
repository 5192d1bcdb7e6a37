#pragma once
// What the operator sees and does at the console: the banner, the local address, the browser.
#include <string>
#include <string_view>

namespace kelmora {

// The IPv4 address of the interface that carries the default route, or "127.0.0.1".
std::string get_local_ip();

// `text` made safe for the operator's terminal: printable text, any valid UTF-8 included, stays
// as it is; the control characters U+0000 to U+001F and U+007F become "\xNN", U+0080 to U+009F
// "\u00NN", and each byte that is not part of valid UTF-8 "\xNN" (lower-case hex). So nothing
// a client sends can move the cursor, retitle the window or start a line of its own.
std::string console_safe(std::string_view text);

// The welcome banner, thirteen writes to standard output.
void print_banner(std::string_view address, std::string_view port_text);
std::string banner_text(std::string_view address, std::string_view port_text);

// Waits on its own thread for one line (or the end) of standard input, then opens `url`
// with xdg-open. Never holds an I/O thread and never delays the end of the process.
void start_open_browser(std::string url);

}  // namespace kelmora
