#include "http/blocking.hpp"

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

namespace kelmora::http {
namespace {

namespace asio = boost::asio;

// An asio thread pool that starts without threads and gains one whenever a job is queued
// while every thread it has is busy, up to the limit; started threads stay for the life of
// the process.
class BlockingPool {
  public:
    BlockingPool() : pool_(0) {}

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
        std::size_t have = threads_.load();
        while (have < busy && have < kBlockingPoolMaxThreads) {
            if (!threads_.compare_exchange_weak(have, have + 1)) continue;
            try {
                std::thread([this] { pool_.attach(); }).detach();
            } catch (const std::system_error&) {
                // Queued work still runs on the threads there are; with none it never would.
                if (threads_.fetch_sub(1) == 1) throw;
            }
            return;
        }
    }

    asio::thread_pool pool_;
    std::atomic<std::size_t> threads_{0};
    std::atomic<std::size_t> pending_{0};  // jobs queued or running
};

BlockingPool& blocking_pool() {
    // Never destroyed: its threads may still be running when static objects go away.
    static BlockingPool* pool = new BlockingPool();
    return *pool;
}

}  // namespace

asio::awaitable<void> on_blocking_pool(std::function<void()> work) {
    auto initiate = [&work](auto handler) {
        // Keeps the caller's executor counted as busy until the handler has run there.
        auto home = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        blocking_pool().submit([work = std::move(work), handler = std::move(handler),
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

}  // namespace kelmora::http
