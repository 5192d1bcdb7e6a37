#pragma once
// The pool's watch: one thread that fails jobs which waited too long for a connection, and
// ends the read transactions that idle connections kept past their time bound. It sleeps
// while there is nothing to watch, and otherwise until the earliest deadline.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kelmora::db {

class Watchdog {
  public:
    using Clock = std::chrono::steady_clock;
    // Does what is due at `now`; gives the next deadline, or Clock::time_point::max() when
    // there is none.
    using Expire = std::function<Clock::time_point(Clock::time_point now)>;

    explicit Watchdog(Expire expire) : expire_(std::move(expire)) {}

    // The watch itself, on a thread of its own, until stop().
    void run();
    // Something is due at `when`: wakes the watch when it sleeps past that, and costs one
    // atomic load otherwise.
    void wake_by(Clock::time_point when) {
        if (wakes_at_.load(std::memory_order_seq_cst) <= when.time_since_epoch().count()) return;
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
    // When the watch wakes next (its clock's count; the lowest value while it is awake).
    std::atomic<Clock::rep> wakes_at_{Clock::time_point::min().time_since_epoch().count()};
};

}  // namespace kelmora::db
