#include "db/watchdog.hpp"

#include <algorithm>

namespace kelmora::db {

void Watchdog::run() {
    constexpr auto kAwake = Clock::time_point::min().time_since_epoch().count();
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        woken_ = false;
        lock.unlock();
        auto next = expire_(Clock::now());
        // Said before the last look, so that anything due earlier that comes after that look
        // wakes it.
        wakes_at_.store(next.time_since_epoch().count(), std::memory_order_seq_cst);
        next = std::min(next, expire_(Clock::now()));
        wakes_at_.store(next.time_since_epoch().count(), std::memory_order_seq_cst);
        lock.lock();
        if (next == Clock::time_point::max()) {
            changed_.wait(lock, [&] { return stopped_ || woken_; });
        } else {
            changed_.wait_until(lock, next, [&] { return stopped_ || woken_; });
        }
        wakes_at_.store(kAwake, std::memory_order_seq_cst);
    }
}

}  // namespace kelmora::db
