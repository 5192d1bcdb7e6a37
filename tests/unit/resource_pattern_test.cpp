// The resource handlers over a real pool, below HTTP: a test here holds the pool's one
// connection, which the server binary gives no way to do.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "app/migration.hpp"
#include "budget/budget.hpp"
#include "budget/periods.hpp"
#include "db/db_pool.hpp"
#include "http/answers.hpp"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

class ResourcePattern : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("resource-pattern-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        db::PoolOptions options;
        options.filename = (dir_ / "app.db").string();
        options.create = true;
        options.max_connections = 1;
        options.acquire_timeout = std::chrono::milliseconds(200);
        auto opened = db::DbPool::open(options);
        ASSERT_TRUE(opened) << opened.error().text;
        pool_ = std::move(opened).value();
        auto migrated = run_migrations(*pool_, "hash");
        ASSERT_TRUE(migrated) << migrated.error().text;
    }
    void TearDown() override {
        if (pool_) pool_->close();
        fs::remove_all(dir_);
    }

    // Runs one handler to its answer.
    template <class F>
    http::Response answer(F handler_call) {
        boost::asio::io_context ioc;
        auto done = boost::asio::co_spawn(ioc, handler_call(), boost::asio::use_future);
        ioc.run();
        return done.get();
    }

    // A GET through the route group, below the access check.
    http::Response get(const http::Router& group, std::string path) {
        return answer([&] {
            http::Request req;
            req.method = "GET";
            req.path = std::move(path);
            static const std::function<http::Task(http::Request&)> none =
                [](http::Request&) -> http::Task { co_return http::status_response(404); };
            return [](const http::Router& g, http::Request r) -> http::Task {
                co_return co_await g.dispatch(r, none);
            }(group, std::move(req));
        });
    }

    fs::path dir_;
    db::DbPoolPtr pool_;
};

TEST_F(ResourcePattern, PeriodCreateWithoutAConnectionAnswers500Envelope) {
    // Hold the pool's only connection until the create has given up waiting for it.
    std::promise<void> release;
    std::promise<void> held;
    std::thread holder([&] {
        pool_->submit_blocking([&](db::Connection&) {
            held.set_value();
            release.get_future().wait();
        });
    });
    held.get_future().wait();

    const http::Router vendors = budget::rekanan_routes(*pool_);
    const http::Router periods = budget::periode_anggaran_routes(*pool_);
    budget::UpdatePeriodeRequest body{"2024", 1, "1", 0, "aktif"};
    auto created = answer([&] { return budget::create_periode_anggaran(*pool_, body); });
    auto listed = get(vendors, "/api/rekanan");
    release.set_value();
    holder.join();

    EXPECT_EQ(created.status, 500u);
    EXPECT_EQ(created.body,
              R"({"message":"Terjadi kesalahan pada database","status":500,"data":null})");
    // Any other endpoint gives the plain-text answer for the same failure.
    EXPECT_EQ(listed.status, 500u);
    EXPECT_EQ(listed.body, "pool timed out while waiting for an open connection");

    // Nothing was written, and the pool serves again once the connection is back.
    auto after = get(periods, "/api/periodeanggaran");
    EXPECT_EQ(after.body, R"({"message":"Data kosong","status":200,"data":[]})");
}

}  // namespace
}  // namespace kelmora
