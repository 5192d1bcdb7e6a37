#include "core/worker_pool.hpp"

#include <atomic>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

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
    auto initiate = [this, &work](auto handler) {
        // Keeps the caller's executor counted as busy until the handler has run there.
        auto home = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        impl_.submit([work = std::move(work), handler = std::move(handler),
                      home = std::move(home)]() mutable {
            std::exception_ptr error;
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            asio::post(home, [handler = std::move(handler), error]() mutable {
                std::move(handler)(error);
            });
        });
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
        std::move(initiate), asio::use_awaitable);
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
