// The operator's console: what client text may reach it, and its writer, which never makes
// the caller wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/console.hpp"
#include "core/text.hpp"

namespace kelmora {
namespace {

TEST(MainConsole, ClientTextIsPrintableOnOneLine) {
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"", ""},
        {"Kertas A4 \"biru\" \\x1b 100%", "Kertas A4 \"biru\" \\x1b 100%"},
        {"\u00e9 \u65e5\u672c \U0001F600 \u00a0\u2028",
         "\u00e9 \u65e5\u672c \U0001F600 \u00a0\u2028"},
        {"\x1b]0;X\x07\x1b[2J\r\nstop", "\\x1b]0;X\\x07\\x1b[2J\\x0d\\x0astop"},
        {std::string("a\0b\x1f\x7f", 5), "a\\x00b\\x1f\\x7f"},
        {"\u0080\u0085\u009b\u009f", "\\u0080\\u0085\\u009b\\u009f"},
        // Not UTF-8: a lone continuation byte, a truncated sequence, an overlong form, a
        // surrogate, a value above U+10FFFF, a byte that never starts a sequence.
        {"x\x85y", "x\\x85y"},
        {"\xe6\x97", "\\xe6\\x97"},
        {"\xc0\x8a", "\\xc0\\x8a"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\xff\xc2", "\\xff\\xc2"},
    };
    for (const auto& c : cases) EXPECT_EQ(console_safe(c.text), c.shown) << c.shown;
}

// A pipe whose read end is read on a thread of its own only once `start_reading` is called;
// `finish` gives everything that came through after the write end is closed.
// With `nonblocking`, its write end is O_NONBLOCK, as a parent may leave a shared pipe.
class Console {
  public:
    explicit Console(bool nonblocking = false) {
        if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        ::fcntl(fds_[1], F_SETPIPE_SZ, 4096);  // the smallest the system allows
        capacity_ = static_cast<std::size_t>(::fcntl(fds_[1], F_GETPIPE_SZ));
        if (nonblocking) ::fcntl(fds_[1], F_SETFL, ::fcntl(fds_[1], F_GETFL) | O_NONBLOCK);
    }
    ~Console() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        if (reader_.joinable()) reader_.join();
        ::close(fds_[0]);
    }
    int fd() const { return fds_[1]; }
    std::size_t capacity() const { return capacity_; }
    void start_reading() {
        reader_ = std::thread([this] {
            char buf[4096];
            for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;)
                out_.append(buf, static_cast<std::size_t>(n));
        });
    }
    // The lines that came through.
    std::vector<std::string> finish() {
        ::close(std::exchange(fds_[1], -1));
        reader_.join();
        std::vector<std::string> lines;
        for (std::size_t start = 0, end; (end = out_.find('\n', start)) != std::string::npos;
             start = end + 1)
            lines.push_back(out_.substr(start, end - start));
        return lines;
    }

  private:
    int fds_[2];
    std::size_t capacity_ = 0;
    std::thread reader_;
    std::string out_;
};

// Lines given while nobody reads: the writer holds what fits beside the bound, drops the rest
// and says how many lines it dropped, at the place where they are missing, once the console
// takes text again. A line longer than the bound is never held.
TEST(MainConsole, WriterKeepsOrderAndCountsWhatAStuckConsoleDrops) {
    constexpr std::size_t kHeld = 1000, kLine = 100;
    Console pipe;
    // Twice what the pipe and the writer can take.
    const std::size_t lines = 2 * (pipe.capacity() + kHeld) / kLine;
    auto line = [&](std::size_t i) {
        std::string l = "line " + std::to_string(i);
        l.resize(i == 0 ? 2 * kHeld : kLine - 1, '.');
        return l + '\n';
    };
    std::vector<std::string> out;
    {
        ConsoleWriter writer(pipe.fd(), kHeld);
        for (std::size_t i = 0; i < lines; ++i) writer.write(line(i));
        pipe.start_reading();
        EXPECT_TRUE(writer.drain(std::chrono::seconds(60)));
        writer.write("after\n");
        EXPECT_TRUE(writer.drain(std::chrono::seconds(60)));
        out = pipe.finish();
    }
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "after");
    out.pop_back();
    std::size_t next = 0, kept = 0, notices = 0;
    for (const auto& l : out) {
        if (l.starts_with("Konsol tertahan: ")) {
            const std::size_t dropped = std::stoul(l.substr(17));
            EXPECT_EQ(l + '\n', dropped_lines_notice(dropped));
            next += dropped;
            ++notices;
        } else {
            EXPECT_EQ(l + '\n', line(next)) << "line " << kept;
            ++next;
            ++kept;
        }
    }
    EXPECT_EQ(next, lines);
    EXPECT_EQ(out.front(), "Konsol tertahan: 1 baris tidak ditampilkan");
    EXPECT_GE(notices, 2u);
    EXPECT_LE(kept * kLine, pipe.capacity() + kHeld);
}

// A non-blocking console whose pipe is full and whose reader comes late: the writer waits for
// it as for a blocking one, holding what fits beside the bound, in order, and drops the rest
// with the notice at the gap. Within the bound every line comes through.
TEST(MainConsole, WriterWaitsForAFullNonBlockingConsole) {
    constexpr std::size_t kLine = 100, kItems = 1000;  // more than a pipe holds
    for (const std::size_t held : {kConsoleMaxHeld, std::size_t{1000}}) {
        SCOPED_TRACE("held " + std::to_string(held));
        Console pipe(/*nonblocking=*/true);
        ConsoleWriter writer(pipe.fd(), held);
        std::vector<std::string> expected;
        // Full to the byte, a few lines at a time so that the bound drops none of them.
        constexpr std::size_t kFill = 64;  // divides a page, so no room is left over
        for (std::size_t i = 0; i < pipe.capacity() / kFill; ++i) {
            std::string l = "fill " + std::to_string(i);
            l.resize(kFill - 1, '.');
            expected.push_back(l);
            writer.write(l + '\n');
            if (i % 8 == 7) {
                ASSERT_TRUE(writer.drain(std::chrono::seconds(60)));
            }
        }
        ASSERT_TRUE(writer.drain(std::chrono::seconds(60)));
        int queued = 0;
        ASSERT_EQ(::ioctl(pipe.fd(), FIONREAD, &queued), 0);
        ASSERT_EQ(static_cast<std::size_t>(queued), pipe.capacity());

        const std::size_t kept = std::min(kItems, held / kLine);
        for (std::size_t i = 0; i < kItems; ++i) {
            std::string l = "ITEM: Kertas A4 " + std::to_string(i);
            l.resize(kLine - 1, '.');
            if (i < kept) expected.push_back(l);
            writer.write(l + '\n');
        }
        if (kept < kItems) {
            const std::string notice = dropped_lines_notice(kItems - kept);
            expected.push_back(notice.substr(0, notice.size() - 1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pipe.start_reading();
        EXPECT_TRUE(writer.drain(std::chrono::seconds(60)));
        writer.write("Backup selesai. Server stop.\n");
        expected.push_back("Backup selesai. Server stop.");
        EXPECT_TRUE(writer.drain(std::chrono::seconds(60)));
        EXPECT_EQ(writer.dropped_lines(), kItems - kept);
        EXPECT_EQ(pipe.finish(), expected);
    }
    // Nobody ever reads: the stop still ends the writer.
    Console unread(/*nonblocking=*/true);
    ConsoleWriter writer(unread.fd(), kConsoleMaxHeld);
    writer.write(std::string(2 * unread.capacity(), 'x') + '\n');
}

// The stop gives the console a bounded time: a console that takes nothing is left behind.
TEST(MainConsole, DrainGivesUpOnAConsoleThatNeverReads) {
    Console pipe;
    ConsoleWriter writer(pipe.fd(), kConsoleMaxHeld);
    writer.write(std::string(2 * pipe.capacity(), 'x') + '\n');
    EXPECT_FALSE(writer.drain(std::chrono::milliseconds(200)));
    pipe.start_reading();
    EXPECT_TRUE(writer.drain(std::chrono::seconds(60)));
}

// A console that went away: its reader ended (EPIPE) or its descriptor was closed (EBADF).
// The writer drops what is left and what comes later without waiting for it, and never writes
// to that descriptor number again: a file opened later (a client socket, the backup) may have
// taken it.
TEST(MainConsole, WriterNeverWritesAgainToAConsoleThatWentAway) {
    // As in the process: a write into a pipe without a reader fails instead of ending it.
    struct IgnoreBrokenPipe {
        struct sigaction before {};
        IgnoreBrokenPipe() {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGPIPE, &ignore, &before);
        }
        ~IgnoreBrokenPipe() { ::sigaction(SIGPIPE, &before, nullptr); }
    } ignore_broken_pipe;
    for (const bool descriptor_closed : {false, true}) {
        SCOPED_TRACE(descriptor_closed ? "descriptor closed" : "reader ended");
        int first[2];
        ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
        const int fd = first[1];
        int later[2];
        ASSERT_EQ(::pipe2(later, O_CLOEXEC), 0);
        ::close(first[0]);
        if (descriptor_closed) ::close(fd);
        {
            ConsoleWriter writer(fd, kConsoleMaxHeld);
            writer.write("Shutdown signal diterima\n");
            writer.write("Backup selesai. Server stop.\n");
            EXPECT_TRUE(writer.drain(std::chrono::seconds(60)));
            // The number now names another file.
            ASSERT_EQ(::dup3(later[1], fd, O_CLOEXEC), fd);
            writer.write("ITEM: Kertas A4\n");
            EXPECT_TRUE(writer.drain(std::chrono::seconds(60)));
            EXPECT_EQ(writer.dropped_lines(), 3u);
        }
        ::close(fd);
        ::close(later[1]);
        std::string got;
        char buf[256];
        for (ssize_t n; (n = ::read(later[0], buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
        ::close(later[0]);
        EXPECT_EQ(got, "");
    }
}

// Bytes that come in pieces are judged as valid_utf8 judges them whole, wherever they are cut.
TEST(MainConsole, Utf8CheckedInPiecesAsWhole) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"a \u00e9 \u65e5 \U0001F600 \U0010FFFF", true},
        {"a\xff", false},             // never starts a sequence
        {"\x85", false},              // lone continuation
        {"\xe6\x97", false},          // cut off at the end
        {"\xe6\x97x", false},         // cut off by a byte that does not continue it
        {"\xc0\x8a", false},          // overlong
        {"\xe0\x9f\xbf", false},      // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(console_safe(c.bytes));
        EXPECT_EQ(valid_utf8(c.bytes), c.valid);
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            Utf8Checker check;
            check.feed(std::string_view(c.bytes).substr(0, cut));
            check.feed(std::string_view(c.bytes).substr(cut));
            EXPECT_EQ(check.valid(), c.valid) << "cut at " << cut;
        }
        Utf8Checker bytewise;
        for (char b : c.bytes) bytewise.feed(std::string_view(&b, 1));
        EXPECT_EQ(bytewise.valid(), c.valid) << "byte by byte";
    }
}

// Gives `pieces` to wait_for_enter through a pipe, each one only once the one before was read,
// so that no read takes bytes of two pieces; then the end of input.
std::string wait_for_enter_given(const std::vector<std::string>& pieces) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::atomic<bool> returned{false};
    std::thread writer([&] {
        for (const auto& piece : pieces) {
            if (::write(fds[1], piece.data(), piece.size()) < 0) break;  // small: the pipe takes it
            for (int unread = 1; unread > 0 && !returned; std::this_thread::yield())
                ::ioctl(fds[0], FIONREAD, &unread);
        }
        ::close(fds[1]);
    });
    std::string result = wait_for_enter(fds[0]);
    returned = true;
    writer.join();
    ::close(fds[0]);
    return result;
}

// Waiting for Enter: the first line feed, or the end of input, ends it; the bytes before it
// must be valid UTF-8, also when a read cuts a character in two, and nothing after it counts.
TEST(MainConsole, EnterEndsAtTheFirstLineFeedAndNeedsValidUtf8) {
    const std::string invalid = "Gagal membaca input: stream did not contain valid UTF-8";
    struct Case {
        std::vector<std::string> pieces;
        std::string result;
    };
    const Case cases[] = {
        {{"\xe6\x97", "\xa5\xe6\x9c\xac\n\xff", "\xff\n"}, ""},
        {{"\xf0\x9f", "\x98", "\x80 ok\n"}, ""},
        {{"caf\xc3\xa9"}, ""},  // end of input without a line feed
        {{}, ""},
        {{"ab\xff\n"}, invalid},
        {{"\xf4\x90", "\x80\x80\n"}, invalid},
        {{"ab\xe6\x97\n", "\xa5"}, invalid},  // cut off by the line feed
        {{"ab", "\xe6\x97"}, invalid},        // cut off by the end of input
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(console_safe(c.pieces.empty() ? "" : c.pieces.front()));
        EXPECT_EQ(wait_for_enter_given(c.pieces), c.result);
    }
    EXPECT_EQ(wait_for_enter(-1), std::string("Gagal membaca input: ") + std::strerror(EBADF));
}

// The most this process has held in memory since the last reset_peak_memory(), in KiB.
long peak_memory_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}
bool reset_peak_memory() {
    return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
}

// However long the line, the wait keeps none of it: 64 MiB of three-byte characters without a
// line feed, cut anywhere by the reads, are read to the end without the peak memory growing.
TEST(MainConsole, EnterWaitHoldsNoneOfALongLine) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::string block;
    while (block.size() < 64 * 1024) block += "\u65e5";
    const std::size_t blocks = (64 << 20) / block.size();
    ASSERT_TRUE(reset_peak_memory());
    const long before = peak_memory_kib();
    std::thread writer([&] {
        for (std::size_t i = 0; i < blocks; ++i)
            for (std::string_view rest = block; !rest.empty();) {
                const ssize_t n = ::write(fds[1], rest.data(), rest.size());
                if (n <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
        ::close(fds[1]);
    });
    EXPECT_EQ(wait_for_enter(fds[0]), "");
    writer.join();
    ::close(fds[0]);
    EXPECT_LT(peak_memory_kib() - before, 8 * 1024);
}

}  // namespace
}  // namespace kelmora
