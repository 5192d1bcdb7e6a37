/*
 * Gathers start-up settings from the process environment and a .env file, and ends the process
 * when start-up cannot go on. load_dotenv walks up from the working directory to the nearest .env
 * and has parse_line split each line into a name and a value, which go into the environment.
 * env_text reads that same environment, so it sees the file's values only after load_dotenv has
 * run. setenv changes state shared by the whole process and must not race with getenv, so loading
 * belongs before other threads start.
 */
#include "main/settings.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "json/text.hpp"
#include "main/console.hpp"

namespace kelmora {
namespace {

// The result is a view into the caller's buffer and lives no longer than it. Dropping a trailing
// '\r' lets lines with CRLF endings parse like plain ones.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The cast to unsigned char is needed because isalnum is undefined for negative values, which
// bytes above 0x7F may be as plain char.
bool valid_key(std::string_view k) {
    if (k.empty()) return false;
    for (char c : k)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
    return true;
}

// One assignment line: name, "=", value (bare, or in single or double quotes).
std::optional<std::pair<std::string, std::string>> parse_line(std::string_view line) {
    line = trim(line);
    if (line.starts_with("export ")) line = trim(line.substr(7));
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    auto key = trim(line.substr(0, eq));
    if (!valid_key(key)) return std::nullopt;
    auto rest = trim(line.substr(eq + 1));
    std::string value;
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
        char q = rest.front();
        std::size_t i = 1;
        bool closed = false;
        for (; i < rest.size(); ++i) {
            char c = rest[i];
            if (c == q) {
                closed = true;
                break;
            }
            // Escapes count only in double quotes: "a\nb" gives a, a line feed and b, while 'a\nb'
            // keeps the backslash and the n. An escape outside this list rejects the whole line.
            if (q == '"' && c == '\\' && i + 1 < rest.size()) {
                char e = rest[++i];
                switch (e) {
                    case 'n':
                        value += '\n';
                        break;
                    case 't':
                        value += '\t';
                        break;
                    case 'r':
                        value += '\r';
                        break;
                    case '\\':
                    case '"':
                    case '\'':
                    case '$':
                        value += e;
                        break;
                    default:
                        return std::nullopt;
                }
                continue;
            }
            value += c;
        }
        if (!closed) return std::nullopt;
        // After the closing quote only blanks or a comment may follow: "a" # note gives a, but
        // "a"b is refused.
        auto tail = trim(rest.substr(i + 1));
        if (!tail.empty() && tail.front() != '#') return std::nullopt;
    } else {
        // In a bare value '#' starts a comment only after a space: a#b stays whole, a #b gives a.
        // Quotes are looked for after the cut, so a comment may contain them.
        auto hash = rest.find(" #");
        if (hash != std::string_view::npos) rest = trim(rest.substr(0, hash));
        if (rest.find_first_of("\"'") != std::string_view::npos) return std::nullopt;
        value = std::string(rest);
    }
    return std::make_pair(std::string(key), std::move(value));
}

}  // namespace

// Does not return. _Exit skips destructors and atexit handlers, so the console is drained first
// and the message goes straight to descriptor 2, past the stdio buffers.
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

void load_dotenv() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = fs::current_path(ec);
    if (ec) return;
    fs::path file;
    for (;;) {
        if (fs::is_regular_file(dir / ".env", ec)) {
            file = dir / ".env";
            break;
        }
        // The root directory is its own parent, so this test ends the climb when no .env was
        // found.
        if (!dir.has_parent_path() || dir.parent_path() == dir) return;
        dir = dir.parent_path();
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        // A UTF-8 byte order mark can stand only at the start of the file; left in place it would
        // make the first name invalid.
        if (first && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
        first = false;
        auto t = trim(line);
        if (t.empty() || t.front() == '#') continue;
        auto kv = parse_line(t);
        if (!kv) return;  // a malformed line ends the loading here
        // A variable that is already set wins, even when it is empty. For the same reason the
        // first of two equal names in the file counts: A=1 followed by A=2 leaves 1.
        if (std::getenv(kv->first.c_str()) == nullptr)
            ::setenv(kv->first.c_str(), kv->second.c_str(), 0);
    }
}

// Unset and not valid UTF-8 both give nullopt; a variable set to nothing gives an empty string.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string s(v);
    if (!json::valid_utf8(s)) return std::nullopt;
    return s;
}

// Accepts 0 to 65535 in decimal, with leading zeros and one leading '+'. `reason` may be null and
// is written only on refusal.
std::optional<std::uint16_t> parse_port(std::string_view text, std::string* reason) {
    auto refuse = [&](const char* why) -> std::optional<std::uint16_t> {
        if (reason) *reason = why;
        return std::nullopt;
    };
    if (text.empty()) return refuse("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return refuse("invalid digit found in string");
    std::uint32_t value = 0;
    bool too_large = false;
    for (char c : digits) {
        if (c < '0' || c > '9') return refuse("invalid digit found in string");
        // Adding up stops at the first value above 65535, so the 32-bit sum cannot wrap, but the
        // digits are still checked: "70000x" is reported as an invalid digit, not as too large.
        if (!too_large) {
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            if (value > 65535) too_large = true;
        }
    }
    if (too_large) return refuse("number too large to fit in target type");
    return static_cast<std::uint16_t>(value);
}

}  // namespace kelmora
