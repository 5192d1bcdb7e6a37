#include "core/console.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/text.hpp"

namespace kelmora {
namespace {

void append_hex_escape(std::string& out, const char* prefix, unsigned value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += prefix;
    out += kDigits[(value >> 4) & 0xF];
    out += kDigits[value & 0xF];
}

// The lines of console text; text without a line feed still counts as one.
std::size_t lines_in(std::string_view text) {
    return std::max<std::size_t>(std::count(text.begin(), text.end(), '\n'), 1);
}

}  // namespace

std::string console_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::uint32_t cp = 0;
        const std::size_t n = decode_utf8(text, 0, cp);
        if (n == 0) {
            append_hex_escape(out, "\\x", static_cast<unsigned char>(text[0]));
            text.remove_prefix(1);
            continue;
        }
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

ConsoleWriter::ConsoleWriter(int fd, std::size_t max_held)
    : fd_(fd), max_held_(max_held), thread_([this] { run(); }) {}

ConsoleWriter::~ConsoleWriter() {
    {
        std::lock_guard lock(m_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void ConsoleWriter::write(std::string text) {
    {
        std::lock_guard lock(m_);
        if (gone_) {
            dropped_ += lines_in(text);
            return;
        }
        if (text.size() > max_held_ - held_) {
            const std::size_t lines = lines_in(text);
            dropped_ += lines;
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
    return idle_.wait_for(lock, timeout, [&] { return gone_ || (queue_.empty() && !writing_); });
}

std::size_t ConsoleWriter::dropped_lines() {
    std::lock_guard lock(m_);
    return dropped_;
}

void ConsoleWriter::drop_queue() {
    for (const Entry& entry : queue_) {
        // A gap's lines were counted when they were dropped.
        if (entry.dropped == 0) dropped_ += lines_in(entry.text);
    }
    queue_.clear();
    held_ = 0;
}

void ConsoleWriter::run() {
    std::unique_lock lock(m_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        lock.unlock();
        const std::string notice = entry.dropped ? dropped_lines_notice(entry.dropped) : "";
        std::string_view rest = entry.dropped ? notice : entry.text;
        // A console that cannot be written loses the text, counted; nothing else depends on
        // it. One whose reader ended or whose descriptor is closed is gone for good.
        bool gone = false;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd_, rest.data(), rest.size());
            const int error = n < 0 ? errno : 0;
            if (error == EINTR) continue;
            // Standard output may be a shared pipe left non-blocking by the parent: it is
            // waited for as a blocking one would be.
            if ((error == EAGAIN || error == EWOULDBLOCK) && wait_writable()) continue;
            if (error == EPIPE || error == EBADF) gone = true;
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        lock.lock();
        writing_ = false;
        held_ -= entry.text.size();
        if (!rest.empty() && entry.dropped == 0) dropped_ += lines_in(rest);
        if (gone) {
            gone_ = true;
            drop_queue();
        }
        if (queue_.empty()) idle_.notify_all();
    }
}

bool ConsoleWriter::wait_writable() {
    // Bounded, so that the stop is seen while the console takes nothing.
    constexpr int kStopCheckMs = 100;
    for (;;) {
        pollfd p{fd_, POLLOUT, 0};
        const int n = ::poll(&p, 1, kStopCheckMs);
        // Any event, an error or a hang-up too, is for the next write to tell.
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
        std::lock_guard lock(m_);
        if (stop_) return false;
    }
}

std::string dropped_lines_notice(std::size_t lines) {
    return "Konsol tertahan: " + std::to_string(lines) + " baris tidak ditampilkan\n";
}

ConsoleWriter& console() {
    static ConsoleWriter* writer = new ConsoleWriter(1, kConsoleMaxHeld);
    return *writer;
}

}  // namespace kelmora
