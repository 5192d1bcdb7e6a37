// Bounded random testing of the access check: requests carry mutated Authorization values
// under names of any case, beside other headers. A request passes only when its first
// Authorization header is "Bearer " and a token we signed, and every refusal is the bare 401.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_middleware.hpp"
#include "auth/jwt.hpp"
#include "auth_token_util.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"

namespace kelmora::test {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;  // the stored tokens are signed for this time
constexpr const char* kKey = "test-secret";
constexpr std::string_view kBearer = "Bearer ";

// The signing input of a token: all but the last part.
std::string signing_input(std::string_view token) {
    return std::string(token.substr(0, token.rfind('.')));
}

class AuthHeaderFuzz : public ::testing::Test {
  protected:
    void SetUp() override {
        auth::set_signing_key(kKey);
        auth::set_clock([] { return kNow; });
        seeds_ = load_corpus("auth_header_fuzz");
        for (const auto& s : seeds_) {
            if (!s.name.starts_with("pass-")) continue;
            ASSERT_TRUE(s.bytes.starts_with(kBearer)) << s.name;
            ASSERT_TRUE(signed_with(s.bytes.substr(kBearer.size()), kKey)) << s.name;
            passing_values_.insert(s.bytes);
            valid_inputs_.insert(signing_input(s.bytes.substr(kBearer.size())));
        }
        ASSERT_FALSE(passing_values_.empty());
    }
    void TearDown() override { auth::set_clock(nullptr); }

    // Runs the check on `headers`; true when the request passes. A refusal must be the bare
    // 401, and a pass needs a token we signed after exactly "Bearer " in the first
    // Authorization header; that header holding a stored passing value must pass.
    bool check(const std::vector<http::Header>& headers) {
        http::Request req;
        req.method = "GET";
        req.target = req.path = "/api/users";
        req.headers = headers;
        const auto refusal = auth::auth_middleware(req);

        const std::string* first = nullptr;
        for (const auto& h : headers) {
            if (kelmora::iequals(h.name, "Authorization")) {
                first = &h.value;
                break;
            }
        }
        if (first && passing_values_.count(*first)) {
            EXPECT_FALSE(refusal) << *first;
        }
        if (refusal) {
            EXPECT_EQ(refusal->status, 401u);
            EXPECT_TRUE(refusal->body.empty());
            EXPECT_TRUE(refusal->headers.empty());
            return false;
        }
        EXPECT_TRUE(first) << "passed without an Authorization header";
        if (!first) return true;
        EXPECT_TRUE(first->starts_with(kBearer)) << *first;
        const std::string token = first->substr(std::min(first->size(), kBearer.size()));
        EXPECT_TRUE(signed_with(token, kKey)) << "passed a wrong signature: " << *first;
        EXPECT_TRUE(valid_inputs_.count(signing_input(token))) << "passed a token we never "
                                                                  "signed as valid: "
                                                               << *first;
        return true;
    }

    std::vector<Seed> seeds_;
    std::set<std::string> passing_values_;  // the whole values of the stored passing seeds
    std::set<std::string> valid_inputs_;    // the signing inputs of their tokens
};

TEST_F(AuthHeaderFuzz, StoredValuesAreJudgedAsNamed) {
    for (const auto& s : seeds_)
        EXPECT_EQ(check({{"Authorization", s.bytes}}), s.name.starts_with("pass-")) << s.name;
}

TEST_F(AuthHeaderFuzz, MutatedHeadersPassOnlyWithASignedToken) {
    // clang-format off
    constexpr std::array<std::string_view, 10> kNames = {
        "Authorization", "authorization", "AUTHORIZATION", "aUTHORIZATIOn", "Authorization ",
        "X-Authorization", "Proxy-Authorization", "Authorizatio", "Accept", ""};
    std::vector<std::string> pieces = {
        " ", "\t", "  ", "Bearer ", "bearer ", "BEARER ", "Bearer", ",", ";", "=", "\r\n", "\n",
        "\r", "\x7F", "\x80", "\xC3\xA9", "\xFF", ".", "..", "Basic ", "Token ", "\"",
        std::string(1, '\0'), std::string(1, '\x01'),
    };
    // clang-format on
    for (const auto& s : seeds_) pieces.push_back(s.bytes.substr(s.bytes.rfind(' ') + 1));

    std::mt19937_64 rng(fuzz_seed(20240611));
    auto below = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
    auto mutate = [&](std::string v) {
        for (std::size_t rounds = 1 + below(3); rounds > 0; --rounds) {
            const std::size_t at = below(v.size() + 1);
            switch (below(7)) {
                case 0:
                    if (at < v.size()) v[at] = static_cast<char>(rng());
                    break;
                case 1:
                    v.insert(at, pieces[below(pieces.size())]);
                    break;
                case 2:
                    v.erase(at, 1 + below(4));
                    break;
                case 3:
                    v.insert(at, v.substr(at, below(12)));
                    break;
                case 4:
                    v.resize(at);
                    break;
                case 5:
                    if (at < v.size() && std::isalpha(static_cast<unsigned char>(v[at])))
                        v[at] ^= 0x20;
                    break;
                default:
                    v = pieces[below(pieces.size())] + v;
                    break;
            }
        }
        return v;
    };

    const int n = fuzz_iterations(20000);
    int passed = 0;
    for (int i = 0; i < n; ++i) {
        std::vector<http::Header> headers(below(4) + (below(10) ? 1 : 0));
        for (auto& h : headers) {
            h.name = std::string(kNames[below(kNames.size())]);
            const std::string& seed = seeds_[below(seeds_.size())].bytes;
            h.value = below(4) ? mutate(seed) : seed;
        }
        SCOPED_TRACE("iteration " + std::to_string(i));
        if (check(headers)) ++passed;
        if (HasFailure()) return;
    }
    EXPECT_GT(passed, 0);
}

}  // namespace
}  // namespace kelmora::test
