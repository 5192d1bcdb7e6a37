// The access check stands in front of every route of the full router: without a token, every
// method on every path answers 401 before anything else, except OPTIONS and "/login", which has
// no check (its other methods get 405).
#include <gtest/gtest.h>

#include <string>

#include "app/router.hpp"
#include "db_support.hpp"
#include "test_server.hpp"

namespace kelmora::test {
namespace {

TEST(AccessCheck, EveryRouteButTheLoginAnswers401WithoutAToken) {
    DbTempDir dir;
    auto pool = open_file_pool(dir.file("routes.db"));
    const auto patterns = build_router(*pool).patterns();
    pool->close();
    ASSERT_GT(patterns.size(), 20u);

    TestServer srv;
    const char* methods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH"};
    for (std::string path : patterns) {
        if (auto at = path.find(":id"); at != std::string::npos) path.replace(at, 3, "x");
        for (const char* method : methods) {
            const auto r =
                srv.request(method, path, R"({"username":"admin","password":"admin-password"})",
                            {{"Content-Type", "application/json"}});
            if (path == "/login") {
                EXPECT_EQ(r.status, std::string(method) == "POST" ? 200 : 405) << method;
                continue;
            }
            EXPECT_EQ(r.status, 401) << method << " " << path;
            EXPECT_TRUE(r.body.empty()) << method << " " << path;
        }
        const auto preflight = srv.request("OPTIONS", path);
        EXPECT_EQ(preflight.status, 200) << "OPTIONS " << path;
    }
}

}  // namespace
}  // namespace kelmora::test
