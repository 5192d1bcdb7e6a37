#pragma once
// Reads waiting for a connection, in arrival order, behind a lock of their own: the I/O
// threads that queue them and the connection threads that take them meet here for a few
// instructions, and never on the pool's lock, which writers and bookkeeping hold longer.
#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "db/pool_job.hpp"
#include "db/spinning_mutex.hpp"

namespace kelmora::db {

class ReadQueue {
  public:
    static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

    // Stamps the read's arrival from `arrivals`, the pool's count over every queue.
    void push(Job job, std::atomic<std::uint64_t>& arrivals) {
        std::lock_guard lock(mutex_);
        job.arrival = arrivals.fetch_add(1, std::memory_order_relaxed);
        if (jobs_.empty()) head_.store(job.arrival, std::memory_order_relaxed);
        jobs_.push_back(std::move(job));
        size_.store(jobs_.size(), std::memory_order_seq_cst);
    }
    // The oldest read when it came before `limit` (the arrival of the oldest other job).
    std::optional<Job> pop_before(std::uint64_t limit) {
        if (size_.load(std::memory_order_seq_cst) == 0 ||
            head_.load(std::memory_order_relaxed) >= limit)
            return std::nullopt;
        std::lock_guard lock(mutex_);
        if (jobs_.empty() || jobs_.front().arrival >= limit) return std::nullopt;
        std::optional<Job> job(std::move(jobs_.front()));
        jobs_.pop_front();
        published();
        return job;
    }
    // The reads whose deadline has passed, oldest first (all share one time-out).
    std::vector<Job> expire(Job::Clock::time_point now) {
        std::vector<Job> out;
        if (size_.load(std::memory_order_seq_cst) == 0) return out;
        std::lock_guard lock(mutex_);
        while (!jobs_.empty() && jobs_.front().deadline <= now) {
            out.push_back(std::move(jobs_.front()));
            jobs_.pop_front();
        }
        published();
        return out;
    }
    std::vector<Job> take_all() { return expire(Job::Clock::time_point::max()); }
    std::optional<Job::Clock::time_point> next_deadline() {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return std::nullopt;
        return jobs_.front().deadline;
    }

    std::size_t size() const { return size_.load(std::memory_order_seq_cst); }
    // The arrival of the oldest waiting read, or kNone.
    std::uint64_t head() const {
        return size() == 0 ? kNone : head_.load(std::memory_order_relaxed);
    }

  private:
    void published() {
        head_.store(jobs_.empty() ? kNone : jobs_.front().arrival, std::memory_order_relaxed);
        size_.store(jobs_.size(), std::memory_order_seq_cst);
    }

    SpinningMutex mutex_;
    std::deque<Job> jobs_;
    std::atomic<std::size_t> size_{0};
    std::atomic<std::uint64_t> head_{kNone};
};

}  // namespace kelmora::db
