#pragma once
// Reads waiting for a connection, in arrival order, behind a lock of their own: the I/O
// threads that queue them and the connection threads that take them meet here for a few
// pointer moves (each read waits in a node made before the lock is taken, and its job is moved
// out after), and never on the pool's lock, which writers and bookkeeping hold longer.
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "db/pool_job.hpp"
#include "db/spinning_mutex.hpp"

namespace kelmora::db {

class ReadQueue {
  public:
    static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

    ReadQueue() = default;
    ReadQueue(const ReadQueue&) = delete;
    ReadQueue& operator=(const ReadQueue&) = delete;
    ~ReadQueue() {
        while (first_) delete std::exchange(first_, first_->next);
    }

    // Stamps the read's arrival from `arrivals`, the pool's count over every queue.
    void push(Job job, std::atomic<std::uint64_t>& arrivals) {
        auto* node = new Node{std::move(job), nullptr};
        std::lock_guard lock(mutex_);
        node->job.arrival = arrivals.fetch_add(1, std::memory_order_relaxed);
        if (last_)
            last_->next = node;
        else
            first_ = node;
        last_ = node;
        ++count_;
        published();
    }
    // The oldest read when it came before `limit` (the arrival of the oldest other job).
    std::optional<Job> pop_before(std::uint64_t limit) {
        if (size_.load(std::memory_order_seq_cst) == 0 ||
            head_.load(std::memory_order_relaxed) >= limit)
            return std::nullopt;
        std::unique_ptr<Node> node;
        {
            std::lock_guard lock(mutex_);
            if (!first_ || first_->job.arrival >= limit) return std::nullopt;
            node.reset(take_first());
        }
        return std::move(node->job);
    }
    // The reads whose deadline has passed, oldest first (all share one time-out).
    std::vector<Job> expire(Job::Clock::time_point now) {
        std::vector<Job> out;
        if (size_.load(std::memory_order_seq_cst) == 0) return out;
        Node* expired = nullptr;
        Node** end = &expired;
        {
            std::lock_guard lock(mutex_);
            while (first_ && first_->job.deadline <= now) {
                *end = take_first();
                end = &(*end)->next;
            }
        }
        while (expired) {
            std::unique_ptr<Node> node(std::exchange(expired, expired->next));
            out.push_back(std::move(node->job));
        }
        return out;
    }
    std::vector<Job> take_all() { return expire(Job::Clock::time_point::max()); }
    std::optional<Job::Clock::time_point> next_deadline() {
        std::lock_guard lock(mutex_);
        if (!first_) return std::nullopt;
        return first_->job.deadline;
    }

    std::size_t size() const { return size_.load(std::memory_order_seq_cst); }
    // The arrival of the oldest waiting read, or kNone.
    std::uint64_t head() const {
        return size() == 0 ? kNone : head_.load(std::memory_order_relaxed);
    }

  private:
    struct Node {
        Job job;
        Node* next;
    };

    // Called with the lock held.
    Node* take_first() {
        Node* node = first_;
        first_ = node->next;
        if (!first_) last_ = nullptr;
        node->next = nullptr;
        --count_;
        published();
        return node;
    }
    void published() {
        head_.store(first_ ? first_->job.arrival : kNone, std::memory_order_relaxed);
        size_.store(count_, std::memory_order_seq_cst);
    }

    SpinningMutex mutex_;
    Node* first_ = nullptr;
    Node* last_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> size_{0};
    std::atomic<std::uint64_t> head_{kNone};
};

}  // namespace kelmora::db
