// The login below HTTP, on a real pool: every outcome that checks a password gives the
// password threads the same work, so the time of the answer does not tell which user names
// have an account.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "app/migration.hpp"
#include "auth/jwt.hpp"
#include "auth/password.hpp"
#include "auth/password_pool.hpp"
#include "auth/users.hpp"
#include "db/db_pool.hpp"
#include "test_server.hpp"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

class AuthLoginWork : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("auth-login-work-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        db::PoolOptions options;
        options.filename = (dir_ / "app.db").string();
        options.create = true;
        auto opened = db::DbPool::open(options);
        ASSERT_TRUE(opened) << opened.error().text;
        pool_ = std::move(opened).value();
        auto migrated = run_migrations(*pool_, test::kAdminHash);
        ASSERT_TRUE(migrated) << migrated.error().text;
        auth::set_signing_key(test::kTestSecret);
    }
    void TearDown() override {
        if (pool_) pool_->close();
        fs::remove_all(dir_);
    }

    http::Response login(const std::string& username, const std::string& password) {
        auth::LoginRequest body{username, password};
        boost::asio::io_context ioc;
        auto done = boost::asio::co_spawn(ioc, auth::login(*pool_, body), boost::asio::use_future);
        ioc.run();
        return done.get();
    }

    fs::path dir_;
    db::DbPoolPtr pool_;
};

TEST_F(AuthLoginWork, AnUnknownNameGetsOneBcryptCheckOnThePasswordThreadsLikeAKnownOne) {
    struct Case {
        std::string username, password;
        unsigned status;
    };
    const std::vector<Case> cases = {
        {"admin", test::kAdminPassword, 200},
        {"admin", "wrong", 401},
        {"nobody", test::kAdminPassword, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.username + " / " + c.password);
        const std::size_t before = auth::password_pool_jobs();
        const auto answer = login(c.username, c.password);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(auth::password_pool_jobs() - before, 1u);
    }
}

// The check for an unknown name is real bcrypt work at the accounts' cost: a text that is not
// bcrypt would be refused at once, without the work.
TEST(AuthPassword, TheHashOfNoAccountIsCheckedAtTheAccountsCost) {
    EXPECT_EQ(auth::kNoAccountHash.substr(0, 7),
              "$2b$" + std::to_string(auth::kPasswordCost) + "$");
    EXPECT_EQ(auth::verify_password(test::kAdminPassword, auth::kNoAccountHash),
              auth::PasswordCheck::Mismatch);
}

}  // namespace
}  // namespace kelmora
