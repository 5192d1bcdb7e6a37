#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "auth/password_pool.hpp"

namespace kelmora::test {
namespace {

namespace asio = boost::asio;

// Three times as many jobs as the bound, awaited by callers on two threads. Every job waits
// until as many jobs have run at once as the bound allows (a pool that runs fewer never gets
// there; the wait gives up after a minute), and a moment longer, so that a pool that runs more
// shows a higher peak. Every third job throws.
TEST(PasswordPool, RunsEveryJobAtMostItsBoundAtOnceAndResumesTheCallerAtHome) {
    const std::size_t bound = auth::password_pool_threads();
    const std::size_t jobs = 3 * bound;
    std::mutex m;
    std::condition_variable cv;
    std::size_t running = 0, peak = 0, ran = 0;
    bool bound_reached = true;
    std::atomic<std::size_t> rethrown{0}, resumed_at_home{0};

    std::array<asio::io_context, 2> callers;
    for (std::size_t i = 0; i < jobs; ++i) {
        asio::io_context& home = callers[i % callers.size()];
        const bool fails = i % 3 == 0;
        asio::co_spawn(
            home,
            [&, &home = home, fails]() -> asio::awaitable<void> {
                auto job = [&] {
                    std::unique_lock lock(m);
                    peak = std::max(peak, ++running);
                    cv.notify_all();
                    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return peak >= bound; }))
                        bound_reached = false;
                    // A moment more, in which a pool that runs too many starts another job.
                    cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return peak > bound; });
                    --running;
                    ++ran;
                    if (fails) throw std::runtime_error("job failed");
                };
                try {
                    co_await auth::on_password_pool(job);
                } catch (const std::runtime_error&) {
                    ++rethrown;
                }
                if (home.get_executor().running_in_this_thread()) ++resumed_at_home;
            },
            asio::detached);
    }
    std::thread second([&] { callers[1].run(); });
    callers[0].run();  // returns once its coroutines have finished
    second.join();

    EXPECT_TRUE(bound_reached);
    EXPECT_EQ(peak, bound);
    EXPECT_EQ(ran, jobs);
    EXPECT_EQ(rethrown, jobs / 3);
    EXPECT_EQ(resumed_at_home, jobs);
}

}  // namespace
}  // namespace kelmora::test
