// Bounded random testing of token checking. Stored and freshly issued tokens are mutated at
// random and checked: nothing may crash, and a token is accepted only when its two first parts
// are exactly ones we signed, its signature decodes to the bytes of their HMAC, and the claims
// given back are the ones its payload holds. A second driver signs mutated header and payload
// texts properly, so the mutations reach the claim reading, which must agree with an
// independent JSON reader on every token it accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "auth/jwt.hpp"
#include "auth_token_util.hpp"
#include "fuzz_support.hpp"

namespace kelmora::test {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;  // the stored tokens are signed for this time
constexpr const char* kKey = "test-secret";
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::vector<std::string> split_dots(std::string_view token) {
    std::vector<std::string> parts(1);
    for (char c : token) {
        if (c == '.')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// A JSON object read by Boost.JSON, deep nesting allowed: the reference the token reader must
// agree with.
std::optional<boost::json::object> json_object(std::string_view text) {
    boost::json::parse_options opt;
    opt.max_depth = 100'000;
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(text, ec, {}, opt);
    if (ec || !v.is_object()) return std::nullopt;
    return std::move(v.as_object());
}

// The claims of a payload text, as the reference reads them; nothing when the payload is not
// an object with a string "sub" and a non-negative integer "exp", or names an audience
// (repeated members are not seen here: the reference keeps the last).
std::optional<auth::Claims> reference_claims(std::string_view payload_json) {
    auto obj = json_object(payload_json);
    if (!obj) return std::nullopt;
    const auto* sub = obj->if_contains("sub");
    const auto* exp = obj->if_contains("exp");
    if (!sub || !sub->is_string() || !exp) return std::nullopt;
    const auto* aud = obj->if_contains("aud");
    if (aud && (aud->is_string() || aud->is_array())) return std::nullopt;
    auth::Claims c;
    c.sub = std::string(sub->as_string());
    if (exp->is_uint64()) {
        c.exp = exp->as_uint64();
    } else if (exp->is_int64() && exp->as_int64() >= 0) {
        c.exp = static_cast<std::uint64_t>(exp->as_int64());
    } else {
        return std::nullopt;
    }
    return c;
}

bool reference_header_ok(std::string_view header_json) {
    auto obj = json_object(header_json);
    if (!obj) return false;
    const auto* alg = obj->if_contains("alg");
    return alg && alg->is_string() && alg->as_string() == "HS256";
}

class Gen : public test::FuzzRandom {
  public:
    using FuzzRandom::FuzzRandom;
    char b64char() { return pick(kAlphabet); }
    std::string b64text(std::size_t n) {
        std::string s(n, 'A');
        for (auto& c : s) c = b64char();
        return s;
    }
};

class AuthTokenFuzz : public ::testing::Test {
  protected:
    void SetUp() override {
        auth::set_signing_key(kKey);
        auth::set_clock([] { return kNow; });
        for (auto& s : load_corpus("auth_token_fuzz")) seeds_.push_back(std::move(s));
        // Fresh tokens from our own issuer, beside the stored ones.
        for (const std::string& sub :
             std::vector<std::string>{"1", "", "a\"b\\c\n\x01", "caf\xC3\xA9 \xF0\x9F\x98\x80",
                                      std::string(3000, 'x')}) {
            seeds_.push_back({"issued", auth::generate_token(sub).value()});
        }
        for (const auto& s : seeds_) {
            if (!signed_with(s.bytes, kKey)) continue;
            const auto parts = split_dots(s.bytes);
            signed_inputs_.emplace(parts[0] + "." + parts[1],
                                   reference_claims(b64url_decode(parts[1])));
        }
    }
    void TearDown() override { auth::set_clock(nullptr); }

    // Checks one token; true when it was accepted.
    bool check(const std::string& token) {
        auto r = auth::verify_token(token);
        if (!r) {
            EXPECT_FALSE(r.error().empty());
            return false;
        }
        EXPECT_TRUE(signed_with(token, kKey)) << "accepted a wrong signature: " << token;
        const auto parts = split_dots(token);
        if (parts.size() != 3) return true;
        auto found = signed_inputs_.find(parts[0] + "." + parts[1]);
        EXPECT_NE(found, signed_inputs_.end()) << "accepted a token we never signed: " << token;
        if (found == signed_inputs_.end()) return true;
        EXPECT_TRUE(found->second) << "accepted claims the reference cannot read: " << token;
        if (found->second) {
            EXPECT_EQ(r->sub, found->second->sub) << token;
            EXPECT_EQ(r->exp, found->second->exp) << token;
            EXPECT_GE(r->exp, static_cast<std::uint64_t>(kNow - 60)) << token;
        }
        return true;
    }

    std::string mutate(std::string t, Gen& g) {
        // clang-format off
        static const std::vector<std::string> kPieces = {
            ".", "..", "=", "==", "+", "/", " ", "\t", std::string(1, '\0'), "\xC3\xA9", "\xFF",
            "%2E", "eyJ", b64url(R"({"alg":"HS256"})"), b64url(R"({"alg":"none"})"),
            b64url(R"({"sub":"1","exp":18446744073709551615})"), "Bearer ",
        };
        // clang-format on
        for (std::size_t rounds = 1 + g.below(3); rounds > 0; --rounds) {
            const std::size_t at = g.below(t.size() + 1);
            switch (g.below(10)) {
                case 0:
                    if (at < t.size()) t[at] = g.byte();
                    break;
                case 1:
                    if (at < t.size()) t[at] = g.b64char();
                    break;
                case 2: {
                    // One bit of a character's six: often only the unused low bits of a part.
                    const auto v = kAlphabet.find(at < t.size() ? t[at] : '\0');
                    if (v != std::string_view::npos) t[at] = kAlphabet[v ^ (1u << g.below(6))];
                    break;
                }
                case 3:
                    t.insert(at, kPieces[g.below(kPieces.size())]);
                    break;
                case 4:
                    t.erase(at, 1 + g.below(8));
                    break;
                case 5:
                    t.insert(at, t.substr(at, g.below(24)));
                    break;
                case 6:
                    t.resize(at);
                    break;
                case 7:
                    if (at < t.size() && std::isalpha(static_cast<unsigned char>(t[at])))
                        t[at] ^= 0x20;
                    break;
                default: {
                    // A whole part: another token's, random text, a huge one, or none.
                    auto parts = split_dots(t);
                    const std::size_t which = g.below(parts.size());
                    const auto other = split_dots(seeds_[g.below(seeds_.size())].bytes);
                    switch (g.below(4)) {
                        case 0:
                            parts[which] = other[g.below(other.size())];
                            break;
                        case 1:
                            parts[which] = g.b64text(g.below(64));
                            break;
                        case 2:
                            parts[which] = g.b64text(g.chance(2) ? 200'000 : 4'000);
                            break;
                        default:
                            parts[which].clear();
                            break;
                    }
                    t = parts[0];
                    for (std::size_t i = 1; i < parts.size(); ++i) t += "." + parts[i];
                    break;
                }
            }
        }
        return t;
    }

    std::vector<Seed> seeds_;
    // The signing inputs of every seed signed with our key, with their claims as the reference
    // reads them.
    std::map<std::string, std::optional<auth::Claims>> signed_inputs_;
};

TEST_F(AuthTokenFuzz, StoredSeedsAreReadAsNamed) {
    ASSERT_GE(signed_inputs_.size(), 5u);
    for (const auto& s : seeds_) {
        const bool valid = s.name.starts_with("valid-") || s.name == "issued";
        EXPECT_EQ(check(s.bytes), valid) << s.name;
    }
}

TEST_F(AuthTokenFuzz, MutatedTokensAreRefusedUnlessSigned) {
    Gen g(fuzz_seed(20240611));
    const int n = fuzz_iterations(20000);
    int accepted = 0;
    for (int i = 0; i < n; ++i) {
        const std::string token = mutate(seeds_[g.below(seeds_.size())].bytes, g);
        SCOPED_TRACE("iteration " + std::to_string(i));
        if (check(token)) ++accepted;
        if (HasFailure()) return;
    }
    // Mutations that change nothing, or only undo themselves, keep a token valid: the check
    // above must have seen some accepted tokens.
    EXPECT_GT(accepted, 0);
}

// Mutated header and payload texts, each signed properly: the claim reading meets them.
TEST_F(AuthTokenFuzz, SignedMutatedClaimsAgreeWithAReferenceReader) {
    // clang-format off
    static const std::vector<std::string> kPieces = {
        "{", "}", "[", "]", ",", ":", "\"", "\\", "\\u0000", "\\ud800", "\\u0073", "null",
        "true", "-", "-0", "0", "1.0", "1e3", "18446744073709551616", "\"sub\"", "\"exp\"",
        "\"aud\"", "\"alg\"", "\"HS256\"", "\"typ\"", "[\"a\"]", "[]", "/*c*/", " ", "\n",
        "\xC3\xA9", "\xC3", "\xFF", std::string(1, '\0'), std::string(200, '['),
    };
    // clang-format on
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& s : seeds_) {
        const auto parts = split_dots(s.bytes);
        if (parts.size() == 3) texts.emplace_back(b64url_decode(parts[0]), b64url_decode(parts[1]));
    }
    ASSERT_FALSE(texts.empty());

    Gen g(fuzz_seed(7));
    const int n = std::max(1, fuzz_iterations(20000) / 2);
    int accepted = 0;
    for (int i = 0; i < n; ++i) {
        auto [header, payload] = texts[g.below(texts.size())];
        std::string& target = g.chance(25) ? header : payload;
        for (std::size_t rounds = 1 + g.below(3); rounds > 0; --rounds) {
            const std::size_t at = g.below(target.size() + 1);
            switch (g.below(5)) {
                case 0:
                    if (at < target.size()) target[at] = g.byte();
                    break;
                case 1:
                    target.erase(at, 1 + g.below(6));
                    break;
                case 2:
                    target.insert(at, target.substr(at, g.below(16)));
                    break;
                default:
                    target.insert(at, kPieces[g.below(kPieces.size())]);
                    break;
            }
        }
        const std::string token = make_token(header, payload, kKey);
        SCOPED_TRACE("iteration " + std::to_string(i) + "\nheader: " + header +
                     "\npayload: " + payload);
        auto r = auth::verify_token(token);
        if (!r) continue;
        ++accepted;
        ASSERT_TRUE(reference_header_ok(header));
        const auto claims = reference_claims(payload);
        ASSERT_TRUE(claims);
        EXPECT_EQ(r->sub, claims->sub);
        EXPECT_EQ(r->exp, claims->exp);
        EXPECT_GE(r->exp, static_cast<std::uint64_t>(kNow - 60));
        if (HasFailure()) return;
    }
    EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace kelmora::test
