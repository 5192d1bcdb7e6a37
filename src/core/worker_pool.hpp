#pragma once
// Pools of threads for work that would hold up the threads that run connections.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>

namespace kelmora {

// Starts without threads and gains one whenever a job is queued while every thread it has is
// busy, up to `max_threads`: it never runs more jobs at once than that, and the others wait
// their turn. A pool and its threads last as long as the process: its threads may still be
// running when static objects go away, so it is made with `new` and never destroyed.
class WorkerPool {
  public:
    explicit WorkerPool(std::size_t max_threads);
    ~WorkerPool() = delete;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `work` on one of the pool's threads and resumes the caller on its own executor. An
    // exception thrown by `work` is rethrown in the caller.
    boost::asio::awaitable<void> run(std::function<void()> work);

  private:
    class Impl;
    Impl& impl_;
};

// The pool for blocking file work (static files, the backup copy) has at most this many
// threads.
inline constexpr std::size_t kBlockingPoolMaxThreads = 512;

// Runs `work` on the blocking pool, as WorkerPool::run does.
boost::asio::awaitable<void> on_blocking_pool(std::function<void()> work);

}  // namespace kelmora
