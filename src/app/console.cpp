/*
 * Works out the address to show the operator, writes the welcome banner and opens a browser once
 * Enter is pressed. The address lookup takes the default route's interface name from the kernel's
 * table, then searches the interface list for an IPv4 address under that name, and falls back to
 * loopback. The browser part runs on a detached thread, which blocks on standard input and then
 * spawns xdg-open. These functions share no state of their own.
 */
#include "app/console.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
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

#include "core/text.hpp"

extern char** environ;

namespace kelmora {
namespace {

// The interface of the default route (destination 0.0.0.0), from the kernel's route table.
std::string default_route_interface() {
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);  // header
    while (std::getline(routes, line)) {
        std::istringstream f(line);
        std::string iface, destination;
        if (f >> iface >> destination && destination == "00000000") return iface;
    }
    // An unreadable table also ends here, because getline fails at once.
    return {};
}

}  // namespace

std::string get_local_ip() {
    std::string iface = default_route_interface();
    if (iface.empty()) return "127.0.0.1";
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return "127.0.0.1";
    std::string found;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read. An interface is listed once per address, hence the skipping of other
        // families.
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

std::string wait_for_enter(int fd) {
    char buf[64 * 1024];
    Utf8Checker line;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::string("Gagal membaca input: ") + std::strerror(errno);
        if (n == 0) break;
        const std::string_view got(buf, static_cast<std::size_t>(n));
        // For "ab\ncd", end is 2: "ab" is checked and "cd" is dropped. Without a line feed, end is
        // npos, substr takes the whole chunk and the loop reads on.
        const std::size_t end = got.find('\n');
        line.feed(got.substr(0, end));
        if (end != std::string_view::npos) break;
    }
    // Asked only after the loop, since one read can end in the middle of a multi-byte character.
    if (!line.valid()) return "Gagal membaca input: stream did not contain valid UTF-8";
    return {};
}

void start_open_browser(std::string url) {
    // The closure owns the URL because the detached thread outlives this call.
    std::thread([url = std::move(url)] {
        const std::string error = wait_for_enter(0);
        if (!error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return;
        }
        char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
        pid_t pid = 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // The server ignores SIGPIPE; the browser and what it starts get the usual handling.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        // Without this flag the signal set is disregarded, and an ignored SIGPIPE stays ignored
        // across exec.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        if (::posix_spawnp(&pid, "xdg-open", &actions, &attributes, argv, environ) == 0) {
            // Reaps the child so that it does not remain a zombie; only this thread waits.
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }).detach();
}

}  // namespace kelmora
