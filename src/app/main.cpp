#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>

#include "app/console.hpp"
#include "app/run_server.hpp"
#include "app/settings.hpp"

int main() {
    // A closed standard output or error gets /dev/null in its place, so that no file opened
    // later (a client socket, the backup) takes its number and receives console text.
    // Standard input stays as it is: its end opens the browser.
    for (const int fd : {1, 2}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    // A console whose reader went away (`kelmora | tee log` after CTRL+C ended the tee too)
    // fails the write instead of ending the process: the requests go on, and the stop still
    // makes its backup. The sockets never raise the signal (they send with MSG_NOSIGNAL);
    // the browser gets the default back.
    std::signal(SIGPIPE, SIG_IGN);
    // Eight malloc arenas for all threads instead of one per thread: memory freed by one
    // thread is found again by the others, which keeps the resident size small; fewer would
    // make the threads queue for the arenas' locks.
    mallopt(M_ARENA_MAX, 8);
    try {
        kelmora::run_server();
    } catch (const std::exception& e) {
        kelmora::fatal("Server error", e.what());
    }
    // The stop lines get a moment to reach the console; one that does not read is left
    // behind, like pending console reads and idle pool threads: none delays the end.
    kelmora::console().drain(kelmora::kConsoleDrainAtEnd);
    std::_Exit(0);
}
