#include "core/come_back.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelmora::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Threads that finish what coroutines hand them: each takes the next `done` and calls it with
// the number it was given. Those that `leave` let awake threads carry their results.
class Finishers {
  public:
    Finishers(int plain, int leaving) {
        for (int i = 0; i < plain + leaving; ++i)
            threads_.emplace_back([this, leave = i >= plain] { serve(leave); });
    }
    ~Finishers() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    void add(std::function<void()> finish) {
        {
            std::lock_guard lock(m_);
            work_.push_back(std::move(finish));
        }
        cv_.notify_one();
    }

  private:
    void serve(bool leave) {
        if (leave) leave_results_to_awake_threads(true);
        std::unique_lock lock(m_);
        for (;;) {
            if (work_.empty()) {
                lock.unlock();
                if (leave) carry_left_results();
                lock.lock();
                cv_.wait(lock, [&] { return stop_ || !work_.empty(); });
                if (work_.empty()) return;
            }
            auto finish = std::move(work_.front());
            work_.pop_front();
            lock.unlock();
            finish();
            lock.lock();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> work_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

asio::awaitable<int> finished_by(Finishers& finishers, int value) {
    return come_back<int>([&finishers, value](auto done) {
        finishers.add([done, value]() mutable { done(value); });
    });
}

// Many coroutines on several one-thread contexts, whose results come from threads that carry
// them themselves and from threads that leave them to the contexts' threads: each gets its own
// result, on its own thread, and none is lost.
TEST(ComeBack, EveryResultReachesItsCallerOnItsOwnThread) {
    constexpr int kContexts = 4, kCoroutines = 64, kRounds = 50;
    std::atomic<int> wrong{0}, finished{0};
    {
        Finishers finishers(2, 3);
        std::vector<std::unique_ptr<asio::io_context>> contexts;
        for (int c = 0; c < kContexts; ++c) {
            contexts.push_back(std::make_unique<asio::io_context>(1));
            for (int i = 0; i < kCoroutines; ++i) {
                asio::co_spawn(
                    *contexts.back(),
                    [&, seed = c * 1000 + i]() -> asio::awaitable<void> {
                        const auto home = std::this_thread::get_id();
                        for (int r = 0; r < kRounds; ++r) {
                            const int got = co_await finished_by(finishers, seed * 100 + r);
                            if (got != seed * 100 + r || std::this_thread::get_id() != home)
                                ++wrong;
                        }
                        ++finished;
                    },
                    asio::detached);
            }
        }
        std::vector<std::thread> runners;
        for (auto& ctx : contexts) runners.emplace_back([&ctx] { ctx->run(); });
        for (auto& t : runners) t.join();
    }
    EXPECT_EQ(finished.load(), kContexts * kCoroutines);
    EXPECT_EQ(wrong.load(), 0);
}

// A result left while another context's thread is awake, in a handler that does not end until
// that result has arrived: the thread that left it carries it before it waits.
TEST(ComeBack, ALeftResultArrivesWhileTheAwakeThreadIsBusy) {
    asio::io_context busy_context(1), waiting_context(1);
    std::promise<void> arrived;
    auto arrived_future = arrived.get_future();
    std::promise<void> busy_started;
    bool arrived_in_time = false;

    Finishers finishers(0, 1);
    // The busy thread is awake (it runs a result of its own context) the whole time.
    asio::co_spawn(
        busy_context,
        [&]() -> asio::awaitable<void> {
            co_await finished_by(finishers, 1);
            busy_started.set_value();
            arrived_in_time = arrived_future.wait_for(30s) == std::future_status::ready;
        },
        asio::detached);
    std::thread busy([&] { busy_context.run(); });
    busy_started.get_future().wait();

    asio::co_spawn(
        waiting_context,
        [&]() -> asio::awaitable<void> {
            co_await finished_by(finishers, 2);
            arrived.set_value();
        },
        asio::detached);
    waiting_context.run();
    busy.join();
    EXPECT_TRUE(arrived_in_time);
}

// A context that ends with a result in its box, never run, lets go of it and of its caller.
TEST(ComeBack, AContextThatEndsLetsGoOfResultsNeverRun) {
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    std::function<void(int)> finish;
    {
        asio::io_context ctx(1);
        asio::co_spawn(
            ctx,
            [&, alive = std::move(alive)]() -> asio::awaitable<void> {
                co_await come_back<int>([&](auto done) { finish = done; });
            },
            asio::detached);
        ctx.run_one();  // the coroutine starts and hands `finish` over
        ASSERT_TRUE(finish);
        finish(7);  // into the box; the context never runs it
        finish = nullptr;
    }
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace kelmora::test
