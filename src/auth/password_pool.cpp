#include "auth/password_pool.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/worker_pool.hpp"

namespace kelmora::auth {

namespace {

WorkerPool& password_pool() {
    static WorkerPool* pool = new WorkerPool(password_pool_threads());
    return *pool;
}

}  // namespace

std::size_t password_pool_threads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, kPasswordPoolMaxThreads);
}

boost::asio::awaitable<void> on_password_pool(std::function<void()> work) {
    return password_pool().run(std::move(work));
}

}  // namespace kelmora::auth
