/*
 * Sends hand-built requests through auth_middleware and checks which Authorization headers get
 * past it. The fixture fixes the signing key and the clock before it makes a token, so expiry is
 * exact and a test moves time by setting another clock. Each request goes through passes(), which
 * also checks the form of a refusal.
 */
#include "auth/auth_middleware.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/jwt.hpp"
#include "auth_token_util.hpp"

namespace kelmora::auth {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;

class AuthMiddleware : public ::testing::Test {
  protected:
    // The key and the clock must be set before the token is made: its signature and its expiry
    // depend on them.
    void SetUp() override {
        set_signing_key("test-secret");
        set_clock([] { return kNow; });
        token_ = generate_token("1").value();
    }
    void TearDown() override { set_clock(nullptr); }

    // True means no refusal. A refusal must be a bare 401; any body or header on it fails the
    // test, though the result is still false.
    static bool passes(std::vector<http::Header> headers) {
        http::Request req;
        req.method = "GET";
        req.target = req.path = "/api/users";
        req.headers = std::move(headers);
        auto refusal = auth_middleware(req);
        if (!refusal) return true;
        EXPECT_EQ(refusal->status, 401u);
        EXPECT_TRUE(refusal->body.empty());
        EXPECT_TRUE(refusal->headers.empty());
        return false;
    }

    std::string token_;
};

TEST_F(AuthMiddleware, AuthorizationValueRules) {
    struct Case {
        std::string value;
        bool passes;
    };
    // The exp is kNow + 86400, so this token is still valid in time and only its key can get it
    // refused.
    const std::string other_key =
        test::make_token(test::kHs256Header, R"({"sub":"1","exp":1700086400})", "other");
    // Signed with the right key, so the algorithm alone is the reason to refuse.
    const std::string hs512 =
        test::make_token(R"({"typ":"JWT","alg":"HS512"})", R"({"sub":"1","exp":1700086400})",
                         "test-secret", EVP_sha512());
    // The accepted form is exact: "Bearer" in this case, one space, then the token up to the end.
    const std::vector<Case> cases = {
        {"Bearer " + token_, true},
        {"bearer " + token_, false},
        {"BEARER " + token_, false},
        {"Bearer  " + token_, false},
        {"Bearer\t" + token_, false},
        {"Bearer" + token_, false},
        {" Bearer " + token_, false},
        {"Token " + token_, false},
        {token_, false},
        {"Bearer " + token_ + " ", false},
        {"Bearer " + token_ + "\t", false},
        {"Bearer " + token_ + "\x80", false},
        {"Bearer " + token_ + "\xC3\xA9", false},
        {"Bearer " + token_ + "\x7F", false},
        {"Bearer \x01" + token_, false},
        {"Bearer ", false},
        {"Bearer", false},
        {"", false},
        {"Bearer " + other_key, false},
        {"Bearer " + hs512, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(passes({{"Authorization", c.value}}), c.passes) << c.value;
}

TEST_F(AuthMiddleware, HeaderNameInAnyCaseAndOnlyTheFirstCounts) {
    const std::string good = "Bearer " + token_;
    EXPECT_FALSE(passes({}));
    EXPECT_FALSE(passes({{"X-Authorization", good}}));
    EXPECT_TRUE(passes({{"authorization", good}}));
    EXPECT_TRUE(passes({{"AUTHORIZATION", good}}));
    EXPECT_FALSE(passes({{"Authorization", "Bearer x"}, {"Authorization", good}}));
    EXPECT_TRUE(passes({{"Authorization", good}, {"Authorization", "Bearer x"}}));
    EXPECT_TRUE(passes({{"Accept", "*/*"}, {"authorization", good}, {"AUTHORIZATION", ""}}));
}

TEST_F(AuthMiddleware, ExpiredTokenIsRefused) {
    const std::string good = "Bearer " + token_;
    // The token lives 86400 seconds and 60 more are tolerated: kNow + 86460 is the last second
    // that passes.
    set_clock([] { return kNow + 86'460; });
    EXPECT_TRUE(passes({{"Authorization", good}}));
    set_clock([] { return kNow + 86'461; });
    EXPECT_FALSE(passes({{"Authorization", good}}));
}

}  // namespace
}  // namespace kelmora::auth
