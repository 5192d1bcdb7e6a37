#include "auth/password.hpp"

#include <crypt.h>
#include <openssl/crypto.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>

#include "auth/eks_blowfish.hpp"

namespace kelmora::auth {

namespace {

using Salt = std::array<std::uint8_t, kBcryptSaltBytes>;
using Digest = std::array<std::uint8_t, kBcryptHashBytes>;

constexpr std::size_t kMaxKeyBytes = 72;
constexpr unsigned kMinCost = 4;
constexpr unsigned kMaxCost = 31;
constexpr std::size_t kSaltChars = 22;
constexpr std::size_t kDigestChars = 31;

// bcrypt's own base64 alphabet, most significant bits first, no padding.
constexpr std::string_view kAlphabet =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

int alphabet_index(char c) {
    auto pos = kAlphabet.find(c);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

void encode(std::string& out, std::span<const std::uint8_t> bytes) {
    std::uint32_t acc = 0;
    int bits = 0;
    for (auto b : bytes) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(acc >> bits) & 0x3F];
        }
    }
    if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 0x3F];
}

// Strict: exactly the characters that N bytes take, and the unused low bits of the last one
// zero.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode(std::string_view text) {
    if (text.size() != (N * 8 + 5) / 6) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t n = 0;
    for (char c : text) {
        int v = alphabet_index(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[n++] = static_cast<std::uint8_t>(acc >> bits);
        }
    }
    if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

struct StoredHash {
    unsigned cost = 0;
    Salt salt{};
    Digest digest{};
};

// "$2" version "$" cost "$" salt(22) digest(31), versions a, b, x, y; the cost a decimal
// number, leading zeros allowed. Only its value is kept: the engines are always given it as
// two digits.
std::optional<StoredHash> parse_stored(std::string_view text) {
    if (text.size() < 4 || text.substr(0, 2) != "$2") return std::nullopt;
    const char v = text[2];
    if (v != 'a' && v != 'b' && v != 'x' && v != 'y') return std::nullopt;
    if (text[3] != '$') return std::nullopt;
    text.remove_prefix(4);

    auto dollar = text.find('$');
    if (dollar == std::string_view::npos || dollar == 0) return std::nullopt;
    unsigned cost = 0;
    for (char c : text.substr(0, dollar)) {
        if (c < '0' || c > '9') return std::nullopt;
        cost = cost * 10 + static_cast<unsigned>(c - '0');
        if (cost > kMaxCost) return std::nullopt;
    }
    if (cost < kMinCost || cost > kMaxCost) return std::nullopt;
    text.remove_prefix(dollar + 1);

    if (text.size() != kSaltChars + kDigestChars) return std::nullopt;
    auto salt = decode<kBcryptSaltBytes>(text.substr(0, kSaltChars));
    auto digest = decode<kBcryptHashBytes>(text.substr(kSaltChars));
    if (!salt || !digest) return std::nullopt;
    return StoredHash{cost, *salt, *digest};
}

std::string setting_text(unsigned cost, const Salt& salt) {
    std::string s = "$2b$";
    s += static_cast<char>('0' + cost / 10);
    s += static_cast<char>('0' + cost % 10);
    s += '$';
    encode(s, salt);
    return s;
}

// The digest of the password's first 72 bytes plus a zero byte. libxcrypt takes the password as
// a C string, which gives the same key unless a zero byte stands among those 72 bytes; such
// passwords go through the key schedule that takes explicit bytes. The engine always runs as
// "2b": its "2a" and "2x" modes treat 8-bit characters differently.
std::optional<Digest> compute(std::string_view password, unsigned cost, const Salt& salt) {
    const std::string_view used = password.substr(0, kMaxKeyBytes);
    if (used.find('\0') != std::string_view::npos) {
        std::array<std::uint8_t, kMaxKeyBytes + 1> key{};
        std::memcpy(key.data(), used.data(), used.size());
        const std::size_t key_len = std::min(used.size() + 1, kMaxKeyBytes);
        return eks_blowfish_hash(std::span(key.data(), key_len), salt, cost);
    }

    const std::string setting = setting_text(cost, salt);
    const std::string phrase(used);
    auto data = std::make_unique<crypt_data>();
    const char* out = ::crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof *data);
    if (out == nullptr) return std::nullopt;
    std::string_view result(out);
    if (result.size() != setting.size() + kDigestChars || !result.starts_with(setting))
        return std::nullopt;
    return decode<kBcryptHashBytes>(result.substr(setting.size()));
}

Salt os_random_salt() {
    Salt salt{};
    std::size_t done = 0;
    while (done < salt.size()) {
        ssize_t n = ::getrandom(salt.data() + done, salt.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        done += static_cast<std::size_t>(n);
    }
    return salt;
}

}  // namespace

std::string hash_password_with_salt(std::string_view password, unsigned cost, const Salt& salt) {
    if (cost < kMinCost || cost > kMaxCost) throw std::invalid_argument("bcrypt cost out of range");
    auto digest = compute(password, cost, salt);
    if (!digest) throw std::runtime_error("bcrypt engine failed");
    std::string out = setting_text(cost, salt);
    encode(out, *digest);
    return out;
}

std::string hash_password(std::string_view password, unsigned cost) {
    return hash_password_with_salt(password, cost, os_random_salt());
}

PasswordCheck verify_password(std::string_view password, std::string_view stored_hash) {
    auto stored = parse_stored(stored_hash);
    if (!stored) return PasswordCheck::Error;
    auto digest = compute(password, stored->cost, stored->salt);
    if (!digest) return PasswordCheck::Error;
    return CRYPTO_memcmp(digest->data(), stored->digest.data(), digest->size()) == 0
               ? PasswordCheck::Match
               : PasswordCheck::Mismatch;
}

}  // namespace kelmora::auth
