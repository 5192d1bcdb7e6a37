// The operator's console: what client text may reach it, and its writer, which never makes
// the caller wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/console.hpp"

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
class Console {
  public:
    Console() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        ::fcntl(fds_[1], F_SETPIPE_SZ, 4096);  // the smallest the system allows
        capacity_ = static_cast<std::size_t>(::fcntl(fds_[1], F_GETPIPE_SZ));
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

}  // namespace
}  // namespace kelmora
