#include "core/worker_pool.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core/come_back.hpp"

namespace kelmora {

namespace asio = boost::asio;

// An asio thread pool without threads of its own; the threads it gains attach to it.
class WorkerPool::Impl {
  public:
    explicit Impl(std::size_t max_threads) : max_threads_(max_threads), pool_(0) {}

    template <class Job>
    void submit(Job&& job) {
        const std::size_t busy = pending_.fetch_add(1) + 1;
        try {
            grow_for(busy);
        } catch (...) {
            pending_.fetch_sub(1);
            throw;
        }
        asio::post(pool_.get_executor(), [this, job = std::forward<Job>(job)]() mutable {
            job();
            pending_.fetch_sub(1);
        });
    }

  private:
    void grow_for(std::size_t busy) {
        std::size_t have = started_.load();
        while (have < busy && have < max_threads_) {
            if (!started_.compare_exchange_weak(have, have + 1)) continue;
            try {
                std::thread([this] { pool_.attach(); }).detach();
            } catch (const std::system_error&) {
                // Queued work still runs on the threads there are; with none it never would.
                if (started_.fetch_sub(1) == 1) throw;
            }
            return;
        }
    }

    const std::size_t max_threads_;
    asio::thread_pool pool_;
    std::atomic<std::size_t> started_{0};
    std::atomic<std::size_t> pending_{0};  // jobs queued or running
};

WorkerPool::WorkerPool(std::size_t max_threads) : impl_(*new Impl(max_threads)) {}

asio::awaitable<void> WorkerPool::run(std::function<void()> work) {
    // Named, not written inside the co_await: g++ 12 would destroy its captures twice.
    auto start = [this, work = std::move(work)](auto done) mutable {
        impl_.submit([work = std::move(work), done = std::move(done)]() mutable {
            std::exception_ptr error;
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            done(error);
        });
    };
    co_await come_back<std::exception_ptr>(std::move(start));
}

namespace {

WorkerPool& blocking_pool() {
    static WorkerPool* pool = new WorkerPool(kBlockingPoolMaxThreads);
    return *pool;
}

}  // namespace

asio::awaitable<void> on_blocking_pool(std::function<void()> work) {
    return blocking_pool().run(std::move(work));
}

}  // namespace kelmora
