#pragma once
// The console lines: everything the process writes to standard output goes through one writer
// of its own, so that no request and no stop ever waits for the terminal.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kelmora {

// Writes console text to a descriptor on a thread of its own, in the order it was given, so
// that no request and no stop ever waits for a terminal that is paused or a pipe that nobody
// reads. While the descriptor takes nothing, at most `max_held` bytes wait (the text being
// written included); text beyond that is dropped and its lines counted, and the count is
// written as one line of its own, at the place of the gap, once the console takes text again.
// A console that went away (its reader ended, or the descriptor is closed) takes nothing
// more: what is queued and everything given later is dropped without a write, since the
// descriptor's number may by then name another file.
class ConsoleWriter {
  public:
    ConsoleWriter(int fd, std::size_t max_held);
    // Waits for the text being written, drops the rest. On a non-blocking descriptor that
    // takes nothing, the unwritten part of that text is dropped and counted instead.
    ~ConsoleWriter();
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;

    // Queues whole lines (`text` ends with a line feed); never waits for the descriptor.
    void write(std::string text);
    // Waits until everything queued has been written or `timeout` has passed; true when
    // nothing is left waiting: all went out, or the console went away and the rest was
    // dropped.
    bool drain(std::chrono::milliseconds timeout);
    // Lines dropped so far, by a console that was stuck or one that went away.
    std::size_t dropped_lines();

  private:
    // Text to write, or, with `dropped` > 0, the gap where that many lines were dropped.
    struct Entry {
        std::string text;
        std::size_t dropped = 0;
    };
    void run();
    // Waits until `fd_` (non-blocking, full) takes text again; false when it cannot be waited
    // for, or once the writer is stopping.
    bool wait_writable();
    // Drops all that is queued (with the lock held), for a console that went away.
    void drop_queue();

    const int fd_;
    const std::size_t max_held_;
    std::mutex m_;
    std::condition_variable wake_, idle_;
    std::deque<Entry> queue_;
    std::size_t held_ = 0;
    bool writing_ = false;
    bool gone_ = false;
    std::size_t dropped_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// What the console holds while it does not read.
inline constexpr std::size_t kConsoleMaxHeld = 1 << 20;
// How long the stop, or a fatal error, lets the console take what is queued before the
// process ends anyway.
inline constexpr std::chrono::seconds kConsoleDrainAtEnd{3};

// "Konsol tertahan: " + the count + " baris tidak ditampilkan", and a line feed.
std::string dropped_lines_notice(std::size_t lines);

// The process's console: standard output through one ConsoleWriter that lives until the end.
ConsoleWriter& console();

// `text` made safe for the operator's terminal: printable text, any valid UTF-8 included, stays
// as it is; the control characters U+0000 to U+001F and U+007F become "\xNN", U+0080 to U+009F
// "\u00NN", and each byte that is not part of valid UTF-8 "\xNN" (lower-case hex). So nothing
// a client sends can move the cursor, retitle the window or start a line of its own.
std::string console_safe(std::string_view text);

}  // namespace kelmora
