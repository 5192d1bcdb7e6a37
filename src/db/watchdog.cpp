#include "db/watchdog.hpp"

namespace kelmora::db {

void Watchdog::run() {
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        woken_ = false;
        lock.unlock();
        auto next = expire_(Clock::now());
        if (next == Clock::time_point::max()) {
            // Said before the last look, so that a job queued after that look wakes it.
            sleeping_.store(true, std::memory_order_seq_cst);
            next = expire_(Clock::now());
        }
        lock.lock();
        if (next == Clock::time_point::max()) {
            changed_.wait(lock, [&] { return stopped_ || woken_; });
        } else {
            sleeping_.store(false, std::memory_order_seq_cst);
            changed_.wait_until(lock, next, [&] { return stopped_ || woken_; });
        }
        sleeping_.store(false, std::memory_order_seq_cst);
    }
}

}  // namespace kelmora::db
