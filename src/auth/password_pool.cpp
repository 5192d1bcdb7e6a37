/*
 * Runs password work on one process-wide pool and counts the jobs handed to it.
 */
#include "auth/password_pool.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

#include "core/worker_pool.hpp"

namespace kelmora::auth {

namespace {

// Created on first use and never deleted, so no destructor runs at process exit.
WorkerPool& password_pool() {
    static WorkerPool* pool = new WorkerPool(password_pool_threads());
    return *pool;
}

std::atomic<std::size_t> jobs{0};

}  // namespace

// hardware_concurrency() may return 0 when unknown, which becomes 2; 128 becomes 64.
std::size_t password_pool_threads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, kPasswordPoolMaxThreads);
}

boost::asio::awaitable<void> on_password_pool(std::function<void()> work) {
    jobs.fetch_add(1, std::memory_order_relaxed);
    return password_pool().run(std::move(work));
}

std::size_t password_pool_jobs() {
    return jobs.load(std::memory_order_relaxed);
}

}  // namespace kelmora::auth
