/*
 * Puts text on the terminal through a background thread, so that callers do not wait for a slow
 * console, and handles the start-up greeting around it. Callers queue text under a lock; one
 * thread takes the entries in order and writes them with the lock released. Text beyond a size
 * limit is replaced by a count of lost lines. Destroying a writer discards what is still queued,
 * so drain has to come first where that text matters. Separate helpers find the machine's IPv4
 * address, escape control characters and open a browser on Enter.
 */
#include "main/console.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "json/text.hpp"

extern char** environ;

namespace kelmora {
namespace {

// The interface of the default route (destination 0.0.0.0), from the kernel's route table.
std::string default_route_interface() {
    // A file that cannot be opened yields no lines and so an empty name.
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);  // header
    while (std::getline(routes, line)) {
        std::istringstream f(line);
        std::string iface, destination;
        if (f >> iface >> destination && destination == "00000000") return iface;
    }
    return {};
}

// The length of the well-formed UTF-8 sequence at the start of `s` (shortest form, no
// surrogate, at most U+10FFFF) and its code point, or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::uint32_t& cp) {
    // s must not be empty; the loop condition in console_safe ensures it.
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t n;
    std::uint32_t min;
    if ((c >> 5) == 0x6) {
        n = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if ((c >> 4) == 0xE) {
        n = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if ((c >> 3) == 0x1E) {
        n = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

void append_hex_escape(std::string& out, const char* prefix, unsigned value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += prefix;
    out += kDigits[(value >> 4) & 0xF];
    out += kDigits[value & 0xF];
}

}  // namespace

std::string console_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::uint32_t cp = 0;
        const std::size_t n = utf8_sequence(text, cp);
        if (n == 0) {
            append_hex_escape(out, "\\x", static_cast<unsigned char>(text[0]));
            // Only one byte is passed over after a bad sequence, so a valid character right behind
            // it is still found.
            text.remove_prefix(1);
            continue;
        }
        // Newline and tab are escaped as well: a newline becomes "\x0a", so line breaks have to be
        // added after this call.
        if (cp < 0x20 || cp == 0x7F) {
            append_hex_escape(out, "\\x", cp);
        } else if (cp >= 0x80 && cp <= 0x9F) {
            append_hex_escape(out, "\\u00", cp);
        } else {
            out.append(text.substr(0, n));
        }
        text.remove_prefix(n);
    }
    return out;
}

// thread_ starts run() at once, so the members run() uses must be declared before thread_ in the
// class.
ConsoleWriter::ConsoleWriter(int fd, std::size_t max_held)
    : fd_(fd), max_held_(max_held), thread_([this] { run(); }) {}

ConsoleWriter::~ConsoleWriter() {
    {
        // The flag is set under the lock so that run() cannot miss it between testing its
        // condition and going to sleep.
        std::lock_guard lock(m_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void ConsoleWriter::write(std::string text) {
    {
        std::lock_guard lock(m_);
        // held_ stays within max_held_, so the subtraction cannot wrap. With a limit of 100 and 90
        // held, 20 more bytes are dropped: an entry with only a line count marks the gap, and
        // drops in a row share one entry.
        if (text.size() > max_held_ - held_) {
            const auto lines = std::max<std::size_t>(std::count(text.begin(), text.end(), '\n'), 1);
            if (queue_.empty() || queue_.back().dropped == 0) {
                queue_.push_back({{}, lines});
            } else {
                queue_.back().dropped += lines;
            }
        } else {
            held_ += text.size();
            queue_.push_back({std::move(text), 0});
        }
    }
    wake_.notify_one();
}

bool ConsoleWriter::drain(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    // An empty queue is not enough: run() removes an entry before writing it, and writing_ covers
    // that time. False means the timeout came first.
    return idle_.wait_for(lock, timeout, [&] { return queue_.empty() && !writing_; });
}

void ConsoleWriter::run() {
    std::unique_lock lock(m_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        // Released while writing, so a blocked console holds up only this thread and not write().
        lock.unlock();
        const std::string notice = entry.dropped ? dropped_lines_notice(entry.dropped) : "";
        std::string_view rest = entry.dropped ? notice : entry.text;
        // A console that cannot be written loses the text; nothing else depends on it.
        while (!rest.empty()) {
            const ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        lock.lock();
        writing_ = false;
        // Counted off only now, so text being written still fills the limit. A dropped entry has
        // empty text and subtracts nothing.
        held_ -= entry.text.size();
        if (queue_.empty()) idle_.notify_all();
    }
}

std::string dropped_lines_notice(std::size_t lines) {
    return "Konsol tertahan: " + std::to_string(lines) + " baris tidak ditampilkan\n";
}

ConsoleWriter& console() {
    // Never deleted, so code that runs during process exit can still use it.
    static ConsoleWriter* writer = new ConsoleWriter(1, kConsoleMaxHeld);
    return *writer;
}

std::string get_local_ip() {
    std::string iface = default_route_interface();
    if (iface.empty()) return "127.0.0.1";
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return "127.0.0.1";
    std::string found;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // ifa_addr is null for an interface without an address.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || iface != a->ifa_name) continue;
        char text[INET_ADDRSTRLEN];
        auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
            found = text;
            break;
        }
    }
    ::freeifaddrs(list);
    return found.empty() ? "127.0.0.1" : found;
}

std::string banner_text(std::string_view address, std::string_view port_text) {
    const std::string w = std::string(63, '=') + "\n";
    std::string out;
    out += w;
    out += "|                  SELAMAT DATANG di KELMORA                  |\n";
    out += w;
    out += "| Kelmora adalah Sistem administrasi sekolah                  |\n";
    out += w;
    out += w;
    out += "| Untuk menjalankan aplikasi ketik http://";
    out += address;
    out += ':';
    out += port_text;
    out += "\n";
    out += "| pada address bar browser atau tekan Enter pada keyboard     |\n";
    out += w;
    out += "Tekan CTRL+C pada keyboard untuk menghentikan server dan      |\n";
    out += "menjalankan backup otomatis                                   |\n";
    out += w;
    return out;
}

void print_banner(std::string_view address, std::string_view port_text) {
    console().write(banner_text(address, port_text));
}

void start_open_browser(std::string url) {
    // Detached, because the read blocks until Enter and no caller waits for it. The url is moved
    // in since it must outlive the call.
    std::thread([url = std::move(url)] {
        std::string line;
        char c;
        for (;;) {
            ssize_t n = ::read(0, &c, 1);
            if (n < 0) {
                std::fprintf(stderr, "Gagal membaca input: %s\n", std::strerror(errno));
                return;
            }
            // End of input counts as Enter, so a stdin that is /dev/null opens the browser at
            // once.
            if (n == 0 || c == '\n') break;
            line += c;
        }
        if (!json::valid_utf8(line)) {
            std::fputs("Gagal membaca input: stream did not contain valid UTF-8\n", stderr);
            return;
        }
        char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
        pid_t pid = 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child gets /dev/null for its three standard streams, so through them it neither
        // takes keys from this terminal nor writes on it.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ) == 0) {
            // Waiting collects the child's exit status, so no zombie is left.
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        posix_spawn_file_actions_destroy(&actions);
    }).detach();
}

}  // namespace kelmora
