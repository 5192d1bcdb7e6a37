#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "auth/password.hpp"

namespace kelmora::auth {
namespace {

// Expected texts below come from three independent bcrypt implementations that agreed
// (libxcrypt, the OpenBSD C code and a pure-Python EksBlowfish), at cost 4 with this salt.
constexpr std::string_view kSetting = "$2b$04$abcdefghijklmnopqrstuu";

std::string with_version(std::string_view version, std::string_view hash) {
    std::string out(hash);
    out.replace(1, 2, version);
    return out;
}

struct Vector {
    std::string name;
    std::string password;
    std::string hash;
};

std::vector<Vector> known_answers() {
    using namespace std::string_literals;
    return {
        {"ascii", "admin-password", "$2b$04$abcdefghijklmnopqrstuu5rsgb6VmEURHqAUx7j0FWXlnroTUMnO"},
        {"word", "secret", "$2b$04$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW"},
        {"empty", "", "$2b$04$abcdefghijklmnopqrstuubyCG3zY1GIXMyxfivm.ClDiInHzxjiq"},
        {"other salt", "secret", "$2b$04$Ro0CUfOqk6cXEKf3dyaM7OgVIGQGpknvcDbhU6uCIA.MHb5pQzh5S"},
        {"cost 5", "secret", "$2b$05$abcdefghijklmnopqrstuuOQiyCxlgf/oeuTqixKmWdcYUh4Hjl0a"},
        {"latin", "p\xC3\xA4ssw\xC3\xB6rd",
         "$2b$04$abcdefghijklmnopqrstuuyx2n0Zzopyr9QuYTMCfOJJOj526QVoC"},
        {"cjk and emoji", "\xE5\xAF\x86\xE7\xA0\x81\xF0\x9F\x94\x91",
         "$2b$04$abcdefghijklmnopqrstuuWbd.7Z/ff7C3XncQtEse2ryA0/./Aki"},
        {"71 bytes", std::string(71, 'x'),
         "$2b$04$abcdefghijklmnopqrstuu.gc7UY/21CSNJGJg21jJzx9QiOpJ9bO"},
        {"72 bytes", std::string(72, 'x'),
         "$2b$04$abcdefghijklmnopqrstuubzadhGtS2zEF.gu0yd0opP6cVzb.e0i"},
        // Only the first 72 bytes count, however long the password (also past libxcrypt's
        // 512-byte limit).
        {"72 bytes and more", std::string(72, 'x') + "anything",
         "$2b$04$abcdefghijklmnopqrstuubzadhGtS2zEF.gu0yd0opP6cVzb.e0i"},
        {"600 bytes", std::string(600, 'y'),
         "$2b$04$abcdefghijklmnopqrstuuwurWIdVVT4m5pTArtqnFNM69nySdHj."},
        // A zero byte is a byte like any other: the key is "ab\0cd\0", not "ab\0".
        {"zero byte inside", "ab\0cd"s,
         "$2b$04$abcdefghijklmnopqrstuuo18IGPhAd/HzW4M2PTaBFRFTK9llj.O"},
        {"leading zero byte", "\0abc"s,
         "$2b$04$abcdefghijklmnopqrstuuzyGjFJiwILh/S4AhN/3Ov7F2Btr0gxy"},
        {"zero byte at 70", std::string(70, 'a') + "\0z"s,
         "$2b$04$abcdefghijklmnopqrstuuZk7e7lBhQxVOiIkMCnlx1/dTpt83pIO"},
        // "\0" plus the appended zero is the same key stream as "" plus its zero.
        {"only a zero byte", "\0"s, "$2b$04$abcdefghijklmnopqrstuubyCG3zY1GIXMyxfivm.ClDiInHzxjiq"},
        // The 72nd byte a zero: the key is the 71 bytes and a zero, like the 71-byte password.
        {"zero byte at 71", std::string(71, 'a') + "\0zzz"s,
         "$2b$04$abcdefghijklmnopqrstuuMCu.k1vM/ywQwiONaEn3oEMlZoCVBd6"},
        {"non-UTF-8 bytes", "\xFF\xFF\xA3",
         "$2b$04$abcdefghijklmnopqrstuuMOaOTHB4gEm.rriBjXNwBNh.Oc4mKGG"},
    };
}

TEST(AuthPassword, KnownAnswersInAllFourVersions) {
    for (const auto& v : known_answers()) {
        for (std::string_view version : {"2a", "2b", "2x", "2y"}) {
            EXPECT_EQ(verify_password(v.password, with_version(version, v.hash)),
                      PasswordCheck::Match)
                << v.name << " as " << version;
        }
    }
}

TEST(AuthPassword, HashingWithAGivenSaltGivesTheKnownText) {
    const std::array<std::uint8_t, 16> salt = {0x71, 0xd7, 0x9f, 0x82, 0x18, 0xa3, 0x92, 0x59,
                                               0xa7, 0xa2, 0x9a, 0xab, 0xb2, 0xdb, 0xaf, 0xc3};
    for (const auto& v : known_answers()) {
        if (!v.hash.starts_with(kSetting)) continue;
        EXPECT_EQ(hash_password_with_salt(v.password, 4, salt), v.hash) << v.name;
    }
}

TEST(AuthPassword, ZeroBytesAndTruncationDistinguishWhatTheyShould) {
    using namespace std::string_literals;
    const std::string ab = "$2b$04$abcdefghijklmnopqrstuu0CkeIeZLJOlOL1QPPhfXulLNPdFqJBW";  // "ab"
    EXPECT_EQ(verify_password("ab", ab), PasswordCheck::Match);
    EXPECT_EQ(verify_password("ab\0cd"s, ab), PasswordCheck::Mismatch);
    EXPECT_EQ(verify_password("ab\0"s, ab), PasswordCheck::Mismatch);

    const std::string x72 = "$2b$04$abcdefghijklmnopqrstuubzadhGtS2zEF.gu0yd0opP6cVzb.e0i";
    EXPECT_EQ(verify_password(std::string(71, 'x'), x72), PasswordCheck::Mismatch);
    EXPECT_EQ(verify_password(std::string(71, 'x') + "y", x72), PasswordCheck::Mismatch);
}

TEST(AuthPassword, EightBitCharactersCountTheSameInEveryVersion) {
    // libxcrypt's own "2x" keeps an old sign-extension fault, and its "2a" a counter-measure
    // against it; these texts are what it writes there. They must not match.
    EXPECT_EQ(
        verify_password("\xC3\xB1", "$2x$04$abcdefghijklmnopqrstuumUIqP5Pw7phUgfauFTdGjI32bQYBT/m"),
        PasswordCheck::Match);
    EXPECT_EQ(
        verify_password("\xC3\xB1", "$2x$04$abcdefghijklmnopqrstuuQgHYXS7WoVf06l/f.XnL.Ihv94Evz3S"),
        PasswordCheck::Mismatch);
    EXPECT_EQ(verify_password("\xFF\xFF\xA3",
                              "$2a$04$abcdefghijklmnopqrstuuZQhQBRpiYJCaQFgyHlB.t/F01cqLCIu"),
              PasswordCheck::Mismatch);
}

TEST(AuthPassword, WrongPasswordsMismatch) {
    const std::string hash = "$2b$04$abcdefghijklmnopqrstuu5rsgb6VmEURHqAUx7j0FWXlnroTUMnO";
    for (std::string pw : {"admin-passwor", "admin-password ", "Admin-password", "", "x"})
        EXPECT_EQ(verify_password(pw, hash), PasswordCheck::Mismatch) << pw;
}

TEST(AuthPassword, TextsThatAreNotBcryptAreErrors) {
    const std::string good = "$2b$04$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW";
    ASSERT_EQ(verify_password("secret", good), PasswordCheck::Match);
    const std::vector<std::string> bad = {
        "",
        "secret",            // libxcrypt would take this for a DES salt
        good.substr(0, 59),  // one short
        good + "W",          // one long: libxcrypt reads only the setting
        good.substr(0, 29),  // the setting alone
        "$2c$04$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW",
        "$2$04$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW",
        "$2B$04$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW",
        "$3b$04$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW",
        "2b$04$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW$",
        "$2b$03$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW",
        "$2b$32$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW",
        "$2b$99$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW",
        "$2b$+4$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW",
        "$2b$$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW",
        "$2b$04abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW",
        // salt: non-zero unused bits, a character outside the alphabet
        "$2b$04$abcdefghijklmnopqrstuv2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW",
        "$2b$04$abcdefghijklmnopqrst+u2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW",
        // hash part: non-zero unused bits, a character outside the alphabet, a "$"
        "$2b$04$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrX",
        "$2b$04$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIr=",
        "$2b$04$abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAG$nS4UpFFP8WIrW",
        "$1$abcdefgh$abcdefghijklmnopqrstuv",
        "$6$saltsalt$"
        "Jx4WBmnpoabXwVW3XeXnbHFhM8JTVBqjN2ILq9KpLyblZB8i8UTtfV5Ia6t4AE8R9w1vB8LlMp8bH2i6QiAi/",
    };
    for (const auto& h : bad) EXPECT_EQ(verify_password("secret", h), PasswordCheck::Error) << h;
}

// The cost is a decimal number: leading zeros do not change it, in either engine.
TEST(AuthPassword, CostIsReadAsANumberFrom4To31) {
    using namespace std::string_literals;
    const std::string word = "abcdefghijklmnopqrstuu2r9OfJnfCsdneAXAGHnS4UpFFP8WIrW";  // "secret"
    const std::string zero = "abcdefghijklmnopqrstuuo18IGPhAd/HzW4M2PTaBFRFTK9llj.O";  // "ab\0cd"
    for (std::string cost : {"4", "04", "004", "0000004"}) {
        EXPECT_EQ(verify_password("secret", "$2b$" + cost + "$" + word), PasswordCheck::Match)
            << cost;
        EXPECT_EQ(verify_password("ab\0cd"s, "$2a$" + cost + "$" + zero), PasswordCheck::Match)
            << cost;
        EXPECT_EQ(verify_password("secreT", "$2b$" + cost + "$" + word), PasswordCheck::Mismatch)
            << cost;
    }
    for (std::string cost : {"0", "3", "003", "32", "032", "000032", "99999999999999999999999"})
        EXPECT_EQ(verify_password("secret", "$2b$" + cost + "$" + word), PasswordCheck::Error)
            << cost;
}

TEST(AuthPassword, NewHashesAre2bWithAFreshSalt) {
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        const std::string h = hash_password("same password", 4);
        ASSERT_EQ(h.size(), 60u);
        EXPECT_TRUE(h.starts_with("$2b$04$")) << h;
        EXPECT_EQ(verify_password("same password", h), PasswordCheck::Match);
        EXPECT_EQ(verify_password("same passwore", h), PasswordCheck::Mismatch);
        seen.insert(h.substr(7, 22));
    }
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_TRUE(hash_password("x").starts_with("$2b$12$"));
}

}  // namespace
}  // namespace kelmora::auth
