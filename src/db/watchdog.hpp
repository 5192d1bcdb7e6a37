#pragma once
// The acquire time-out's watch: one thread that fails jobs which waited too long for a
// connection. It sleeps while nothing waits, and while jobs wait it sleeps until the oldest
// deadline (all share one time-out, so the oldest jobs expire first).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kelmora::db {

class Watchdog {
  public:
    using Clock = std::chrono::steady_clock;
    // Fails the jobs whose deadline is `now` or earlier; gives the next deadline, or
    // Clock::time_point::max() when nothing waits.
    using Expire = std::function<Clock::time_point(Clock::time_point now)>;

    explicit Watchdog(Expire expire) : expire_(std::move(expire)) {}

    // The watch itself, on a thread of its own, until stop().
    void run();
    // A job was queued: wakes the watch when it sleeps without a deadline, and costs one
    // atomic load otherwise.
    void wake() {
        if (!sleeping_.load(std::memory_order_seq_cst)) return;
        std::lock_guard lock(mutex_);
        woken_ = true;
        changed_.notify_one();
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_one();
    }

  private:
    Expire expire_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    bool woken_ = false;
    std::atomic<bool> sleeping_{false};  // waits with no deadline: wake() must tell it
};

}  // namespace kelmora::db
