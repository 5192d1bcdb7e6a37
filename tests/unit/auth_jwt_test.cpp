/*
 * Checks generate_token and verify_token against a fixed key and a fixed clock, so results depend
 * on neither the real time nor the environment. The fixture installs both before each test, and
 * tests move either the clock or the exp claim to reach the expiry limits. Hand-made tokens come
 * from make_token, which takes JSON, and signed_parts, which takes parts already encoded. Both
 * sign what they are given, so a refusal of such a token under the right key points at its content
 * and not at its signature.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/jwt.hpp"
#include "auth_token_util.hpp"

namespace kelmora::auth {
namespace {

using test::b64url;
using test::kHs256Header;
using test::make_token;
using test::signed_parts;

// The tests count from this second; with the lifetime of 86'400 seconds, kExp is "1700086400".
constexpr std::int64_t kNow = 1'700'000'000;
constexpr const char* kKey = "test-secret";
// exp of a token issued at kNow.
const std::string kExp = std::to_string(kNow + 86'400);

class AuthJwt : public ::testing::Test {
  protected:
    // Key and clock are set through free functions and outlive the fixture object, so they are set
    // again before each test.
    void SetUp() override {
        set_signing_key(kKey);
        set_clock([] { return kNow; });
    }
    // Drops the test's clock, which may be one that a loop left far in the future. The key stays
    // set.
    void TearDown() override { set_clock(nullptr); }

    // Both arguments are raw JSON, not values: "\"1\"" writes a string and "1" a number. That lets
    // the tests give a claim a wrong type or an unusual spelling.
    static std::string claims(const std::string& sub = "\"1\"", const std::string& exp = kExp) {
        return "{\"sub\":" + sub + ",\"exp\":" + exp + "}";
    }
};

// Two calls must give the same text: with the clock held still, nothing random or counted may
// enter a token. The literal also pins key order and spacing, which a round trip alone would not
// notice.
TEST_F(AuthJwt, IssuesTheExactTokenForTheSecondAndId) {
    // Header, payload and HMAC-SHA-256 over both, computed independently.
    const std::string expected =
        "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIiwiZXhwIjoxNzAwMDg2NDAwfQ."
        "_kJzWjkkRrCg8yKcQwPZalaXSCkOGtwVbgUfDG2x-zU";
    auto first = generate_token("1");
    auto second = generate_token("1");
    // Must be an ASSERT, since the lines below dereference both results.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, expected);
    EXPECT_EQ(*second, expected);

    auto checked = verify_token(*first);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->sub, "1");
    EXPECT_EQ(checked->exp, 1'700'086'400u);
}

TEST_F(AuthJwt, SubIsWrittenAsAJsonStringAndReadBack) {
    // One character for each escaping case: quote, backslash, a newline with a short escape, a
    // control character without one, two UTF-8 bytes and a slash. The last two must stay
    // unescaped.
    const std::string id = "a\"b\\c\n\x01 \xC3\xA9/";
    auto token = generate_token(id);
    ASSERT_TRUE(token);
    // Cuts out the middle part: from after the first dot up to the next one.
    auto payload = token->substr(token->find('.') + 1);
    payload = payload.substr(0, payload.find('.'));
    EXPECT_EQ(payload,
              b64url("{\"sub\":\"a\\\"b\\\\c\\n\\u0001 \xC3\xA9/\",\"exp\":" + kExp + "}"));
    auto checked = verify_token(*token);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->sub, id);
}

TEST_F(AuthJwt, AcceptedUntilSixtySecondsPastExpiry) {
    auto token = generate_token("42");
    ASSERT_TRUE(token);
    struct Case {
        std::int64_t now;
        bool accepted;
    };
    // The token expires at kNow + 86'400 and 60 seconds of leeway follow, both ends included: +
    // 86'460 still passes and + 86'461 does not.
    for (auto [now, accepted] : std::vector<Case>{{kNow, true},
                                                  {kNow + 86'400, true},
                                                  {kNow + 86'460, true},
                                                  {kNow + 86'461, false},
                                                  {kNow + 10'000'000, false}}) {
        // The time is captured by value because the clock is kept and called after this statement.
        set_clock([now] { return now; });
        EXPECT_EQ(verify_token(*token).ok(), accepted) << "at t + " << now - kNow;
    }
}

TEST_F(AuthJwt, EveryChangedCharacterIsRefused) {
    auto token = generate_token("1");
    ASSERT_TRUE(token);
    for (std::size_t i = 0; i < token->size(); ++i) {
        if ((*token)[i] == '.') continue;
        std::string changed = *token;
        // Swapping to 'B' where an 'A' already stands guarantees a real change at each position,
        // in header, payload and signature alike. Dots are skipped; the part structure has its own
        // test.
        changed[i] = changed[i] == 'A' ? 'B' : 'A';
        EXPECT_FALSE(verify_token(changed)) << "position " << i;
    }
}

TEST_F(AuthJwt, RefusesMalformedTokens) {
    const std::string good = make_token(kHs256Header, claims(), kKey);
    const std::string header = b64url(kHs256Header);
    const std::string payload = b64url(claims());
    // Entries built with signed_parts carry a correct signature over their broken text, so they
    // show that structure, alphabet and JSON are checked too. Trailing text after a complete JSON
    // value is refused in both header and payload.
    const std::vector<std::string> tokens = {
        "",
        "abc",
        "abc.def",
        "..",
        good.substr(0, good.rfind('.')),  // no signature part
        header + "." + payload + ".",     // empty signature
        good + ".",                       // three dots
        "x." + good,                      // header part keeps a dot
        signed_parts(header + "." + header, payload, kKey),
        signed_parts(header, payload + "$", kKey),  // outside the alphabet
        signed_parts(header, "A", kKey),            // a lone sixth of a byte
        signed_parts(b64url("{\"typ\":\"JWT\",\"alg\":\"HS256\"} x"), payload, kKey),
        signed_parts(header, b64url(claims() + " {}"), kKey),
        signed_parts(header, b64url("not json"), kKey),
    };
    for (const auto& t : tokens) EXPECT_FALSE(verify_token(t)) << t;
    // The control: the base token passes, so the variants derived from it fail because of their
    // change.
    EXPECT_TRUE(verify_token(good));
}

// The claims are valid and unexpired, so the key is the sole difference. The second key adds just
// a trailing space, which shows that the key is used without trimming.
TEST_F(AuthJwt, RefusesAnotherKey) {
    EXPECT_FALSE(verify_token(make_token(kHs256Header, claims(), "other-secret")));
    EXPECT_FALSE(verify_token(make_token(kHs256Header, claims(), "test-secret ")));
    EXPECT_FALSE(verify_token(make_token(kHs256Header, claims(), "")));
}

TEST_F(AuthJwt, OnlyHs256IsAccepted) {
    struct Case {
        std::string header;
        const EVP_MD* md;
        bool accepted;
    };
    // The digest is chosen apart from the header's "alg". HS384 and HS512 are refused even when
    // signed with their own digest, and HS384 over a SHA-256 signature is refused for its name
    // alone. The name is case-sensitive and must be a string in a JSON object.
    const std::vector<Case> cases = {
        {R"({"typ":"JWT","alg":"HS256"})", EVP_sha256(), true},
        {R"({"alg":"HS256"})", EVP_sha256(), true},  // "typ" is optional
        {R"({"alg":"HS256","typ":"anything","kid":7})", EVP_sha256(), true},
        {R"({"typ":"JWT","alg":"HS384"})", EVP_sha384(), false},
        {R"({"typ":"JWT","alg":"HS512"})", EVP_sha512(), false},
        {R"({"typ":"JWT","alg":"HS384"})", EVP_sha256(), false},
        {R"({"typ":"JWT","alg":"hs256"})", EVP_sha256(), false},
        {R"({"typ":"JWT","alg":"none"})", EVP_sha256(), false},
        {R"({"typ":"JWT"})", EVP_sha256(), false},
        {R"({"typ":"JWT","alg":null})", EVP_sha256(), false},
        {R"(["HS256"])", EVP_sha256(), false},
        {R"("HS256")", EVP_sha256(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verify_token(make_token(c.header, claims(), kKey, c.md)).ok(), c.accepted)
            << c.header;

    // "none" with an empty signature.
    const std::string none = b64url(R"({"typ":"JWT","alg":"none"})") + "." + b64url(claims()) + ".";
    EXPECT_FALSE(verify_token(none));
}

TEST_F(AuthJwt, RefusesPaddingAndNonZeroUnusedBits) {
    // 22 bytes of header and 23 of payload: both parts need padding in padded base64url.
    const std::string header_json = R"({"alg":"HS256","x":10})";
    const std::string payload_json = R"({"sub":"12","exp":)" + kExp + "}";
    // A remainder of 1 ends in two characters with 4 unused bits, a remainder of 2 in three
    // characters with 2 unused bits. Without these remainders there would be neither padding nor
    // unused bits to test.
    ASSERT_EQ(header_json.size() % 3, 1u);
    ASSERT_EQ(payload_json.size() % 3, 2u);
    const std::string header = b64url(header_json);
    const std::string payload = b64url(payload_json);
    ASSERT_TRUE(verify_token(signed_parts(header, payload, kKey)));

    const std::string good = signed_parts(header, payload, kKey);
    // The first two are signed over the padded text, so the padding itself is what gets refused;
    // the third pads the signature part.
    EXPECT_FALSE(verify_token(signed_parts(header + "==", payload, kKey)));
    EXPECT_FALSE(verify_token(signed_parts(header, payload + "=", kKey)));
    EXPECT_FALSE(verify_token(good + "="));

    // The same bytes with unused low bits set in the last character.
    auto with_unused_bits = [](std::string part) {
        const std::string alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        // The index in the alphabet is the character's 6-bit value, and | 1 sets its lowest bit.
        // The header ends in 'Q' (16), which becomes 'R' (17): a lax decoder would read the same
        // bytes from both.
        part.back() = alphabet[alphabet.find(part.back()) | 1];
        return part;
    };
    // Signed again after the change, so the signature fits and the decoder has to refuse the part.
    EXPECT_FALSE(verify_token(signed_parts(with_unused_bits(header), payload, kKey)));
    EXPECT_FALSE(verify_token(signed_parts(header, with_unused_bits(payload), kKey)));
}

TEST_F(AuthJwt, ReadsClaimsStrictly) {
    struct Case {
        std::string payload;
        bool accepted;
    };
    // Used as an "nbf" that has not been reached, which does not stop the token from being
    // accepted.
    const std::string future = std::to_string(kNow + 1'000'000);
    // Needed are one string "sub" and one "exp" written as a plain unsigned 64-bit integer;
    // repeats, signs, fractions and exponents are refused. The largest value, 2^64 - 1, must pass,
    // so the leeway may not be added in a way that wraps: + 60 would give 59. Any "aud" is
    // refused, even an empty list, while other extra claims are ignored. An unknown user passes,
    // as no user is looked up here.
    const std::vector<Case> cases = {
        {claims(), true},
        {claims("\"no-such-user\""), true},
        {claims("\"1\"", "18446744073709551615"), true},
        {R"({"exp":)" + kExp + R"(,"sub":"1"})", true},
        {R"({"sub":"1","exp":)" + kExp + R"(,"nbf":)" + future + "}", true},
        {R"({"sub":"1","exp":)" + kExp + R"(,"iss":"x","iat":[1,{"a":null}],"more":{}})", true},
        {R"({"sub":"1"})", false},
        {R"({"exp":)" + kExp + "}", false},
        {claims("1"), false},
        {claims("null"), false},
        {claims("[\"1\"]"), false},
        {claims("\"1\"", "\"" + kExp + "\""), false},
        {claims("\"1\"", "-1"), false},
        {claims("\"1\"", "-0"), false},
        {claims("\"1\"", kExp + ".0"), false},
        {claims("\"1\"", kExp + ".5"), false},
        {claims("\"1\"", "1.7e9"), false},
        {claims("\"1\"", "18446744073709551616"), false},
        {claims("\"1\"", "null"), false},
        {R"({"sub":"1","sub":"1","exp":)" + kExp + "}", false},
        {R"({"sub":"1","exp":)" + kExp + R"(,"exp":)" + kExp + "}", false},
        {R"({"sub":"1","exp":)" + kExp + R"(,"aud":"kelmora"})", false},
        {R"({"sub":"1","exp":)" + kExp + R"(,"aud":["a","b"]})", false},
        {R"({"sub":"1","exp":)" + kExp + R"(,"aud":[]})", false},
        {"[\"1\"," + kExp + "]", false},
        {"null", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verify_token(make_token(kHs256Header, c.payload, kKey)).ok(), c.accepted)
            << c.payload;
}

// The same limit from the other side: the clock stays at kNow and the claim moves. An exp of kNow
// - 60 is just within the leeway, kNow - 61 is not, and 0 counts as long expired rather than as no
// expiry.
TEST_F(AuthJwt, ExpiredByClaimIsRefused) {
    EXPECT_TRUE(
        verify_token(make_token(kHs256Header, claims("\"1\"", std::to_string(kNow - 60)), kKey)));
    EXPECT_FALSE(
        verify_token(make_token(kHs256Header, claims("\"1\"", std::to_string(kNow - 61)), kKey)));
    EXPECT_FALSE(verify_token(make_token(kHs256Header, claims("\"1\"", "0"), kKey)));
}

}  // namespace
}  // namespace kelmora::auth
