/*
 * Starts coroutines on a local io_context that hand blocking work to on_blocking_pool(), then
 * checks where the work ran, where the coroutine resumed and what came back. The lambdas use the
 * test's locals by reference, which holds because ioc.run() does not return before the coroutines
 * have finished.
 */
#include "core/worker_pool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace kelmora::test {
namespace {

namespace asio = boost::asio;

TEST(StaticBlockingPool, RunsWorkElsewhereAndResumesOnTheCallersThread) {
    asio::io_context ioc;
    const auto caller = std::this_thread::get_id();
    std::thread::id worker, resumed;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            co_await on_blocking_pool([&] { worker = std::this_thread::get_id(); });
            resumed = std::this_thread::get_id();
        },
        asio::detached);
    ioc.run();  // returns only after the coroutine has finished
    // A default id would mean that the work never ran.
    EXPECT_NE(worker, std::thread::id());
    EXPECT_NE(worker, caller);
    EXPECT_EQ(resumed, caller);
}

TEST(StaticBlockingPool, ExceptionOfTheWorkReachesTheCaller) {
    asio::io_context ioc;
    std::string caught;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
            // The catch has to be inside the coroutine, since asio::detached discards an exception
            // that leaves it.
            try {
                co_await on_blocking_pool([] { throw std::runtime_error("disk gone"); });
            } catch (const std::runtime_error& e) {
                caught = e.what();
            }
        },
        asio::detached);
    ioc.run();
    EXPECT_EQ(caught, "disk gone");
}

// Jobs that only finish once all of them run at the same time need as many threads.
TEST(StaticBlockingPool, GrowsWhileEveryThreadIsBusy) {
    constexpr int kJobs = 16;
    std::mutex m;
    std::condition_variable cv;
    // This counter, all_met and threads are shared by the pool's threads and changed only under m.
    int started = 0;
    bool all_met = true;
    std::set<std::thread::id> threads;

    asio::io_context ioc;
    for (int i = 0; i < kJobs; ++i) {
        asio::co_spawn(
            ioc,
            [&]() -> asio::awaitable<void> {
                co_await on_blocking_pool([&] {
                    // The wait releases the lock, letting the next job in. With 15 threads the
                    // sixteenth job could not start, and the others would time out.
                    std::unique_lock lock(m);
                    threads.insert(std::this_thread::get_id());
                    ++started;
                    cv.notify_all();
                    // The limit only keeps a broken pool from hanging the test run.
                    if (!cv.wait_for(lock, std::chrono::seconds(60),
                                     [&] { return started == kJobs; }))
                        all_met = false;
                });
            },
            asio::detached);
    }
    ioc.run();
    EXPECT_TRUE(all_met);
    // Every job is still waiting when the last one starts, so no thread id can have been reused.
    EXPECT_EQ(threads.size(), static_cast<std::size_t>(kJobs));
}

}  // namespace
}  // namespace kelmora::test
