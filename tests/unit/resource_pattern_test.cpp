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

#include "database/migration/migration.hpp"
#include "db/db_pool.hpp"
#include "handlers/periode_anggaran_handler.hpp"
#include "handlers/rekanan_handler.hpp"
#include "models/periode_anggaran.hpp"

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

    models::UpdatePeriodeRequest body{"2024", 1, "1", 0, "aktif"};
    auto created = answer([&] { return handlers::create_periode_anggaran(*pool_, body); });
    auto listed = answer([&] { return handlers::get_all_rekanan(*pool_); });
    release.set_value();
    holder.join();

    EXPECT_EQ(created.status, 500u);
    EXPECT_EQ(created.body,
              R"({"message":"Terjadi kesalahan pada database","status":500,"data":null})");
    // Any other endpoint gives the plain-text answer for the same failure.
    EXPECT_EQ(listed.status, 500u);
    EXPECT_EQ(listed.body, "pool timed out while waiting for an open connection");

    // Nothing was written, and the pool serves again once the connection is back.
    auto after = answer([&] { return handlers::get_all_periode_anggaran(*pool_); });
    EXPECT_EQ(after.body, R"({"message":"Data kosong","status":200,"data":[]})");
}

}  // namespace
}  // namespace kelmora
