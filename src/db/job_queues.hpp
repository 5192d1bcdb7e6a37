#pragma once
// The jobs that wait for a connection under the pool's lock: writers, who also wait for the
// writer gate, and jobs of any other kind (reads that moved to a connection's thread among
// them). Each queue is in arrival order. Their count and oldest arrival are kept beside them
// for looks without the lock; everything else is called with the pool's lock held.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "db/pool_job.hpp"

namespace kelmora::db {

class JobQueues {
  public:
    static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

    void push(Job job, bool writer) {
        (writer ? writers_ : others_).push_back(std::move(job));
        published();
    }

    const Job* first_writer() const { return writers_.empty() ? nullptr : &writers_.front(); }
    const Job* first_other() const { return others_.empty() ? nullptr : &others_.front(); }
    Job take_writer() { return take(writers_); }
    Job take_other() { return take(others_); }
    // The oldest of both heads, taken; the queues must not both be empty.
    Job take_oldest() {
        const bool writer = !writers_.empty() &&
                            (others_.empty() || writers_.front().arrival < others_.front().arrival);
        return take(writer ? writers_ : others_);
    }

    // The writers of one statement each queued first, while `into` holds fewer than `most`.
    void take_sharers(std::vector<Job>& into, std::size_t most) {
        const std::size_t before = into.size();
        while (!writers_.empty() && writers_.front().shares_commit && into.size() < most) {
            into.push_back(std::move(writers_.front()));
            writers_.pop_front();
        }
        if (into.size() != before) published();
    }

    // Moves the jobs whose deadline has passed to `out` (all share one time-out, so the
    // oldest go first); gives the next deadline, or time_point::max().
    Job::Clock::time_point expire(Job::Clock::time_point now, std::vector<Job>& out) {
        auto next = Job::Clock::time_point::max();
        for (auto* queue : {&others_, &writers_}) {
            while (!queue->empty() && queue->front().deadline <= now) {
                out.push_back(std::move(queue->front()));
                queue->pop_front();
            }
            if (!queue->empty()) next = std::min(next, queue->front().deadline);
        }
        published();
        return next;
    }
    void take_all(std::vector<Job>& out) { expire(Job::Clock::time_point::max(), out); }

    std::size_t others() const { return others_.size(); }
    bool writers_wait() const { return !writers_.empty(); }

    // Looks without the lock.
    std::size_t size() const { return size_.load(std::memory_order_seq_cst); }
    std::uint64_t oldest_arrival() const { return oldest_.load(std::memory_order_seq_cst); }

  private:
    Job take(std::deque<Job>& queue) {
        Job job = std::move(queue.front());
        queue.pop_front();
        published();
        return job;
    }
    void published() {
        std::uint64_t oldest = kNone;
        if (!others_.empty()) oldest = others_.front().arrival;
        if (!writers_.empty()) oldest = std::min(oldest, writers_.front().arrival);
        oldest_.store(oldest, std::memory_order_seq_cst);
        size_.store(others_.size() + writers_.size(), std::memory_order_seq_cst);
    }

    std::deque<Job> others_;
    std::deque<Job> writers_;
    std::atomic<std::uint64_t> oldest_{kNone};
    std::atomic<std::size_t> size_{0};
};

}  // namespace kelmora::db
