/*
 * Encodes bytes as unpadded base64url and joins a header, a payload and an HMAC over both into a
 * compact token. The building path runs from JSON text through the encoder to the signer, which
 * can also be called directly with parts that are already encoded or deliberately malformed. The
 * reading path decodes a payload or recomputes a signature with the same HMAC helper. The
 * functions share no state and can be called in any order.
 */
#pragma once
// Builds tokens by hand for the token and access-check tests: any header, payload, algorithm
// and key.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <string_view>

namespace kelmora::test {

// Leftover bytes yield a shorter group with no "=" padding: one byte gives two characters, two
// give three. For example, "f" (0x66) becomes v = 0x660000, whose top two sextets are 25 and 32,
// giving "Zg".
inline std::string b64url(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte such as 0xFF would otherwise sign-extend
        // and overwrite the bits of its neighbours.
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                     (unsigned char)bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    if (bytes.size() - i == 1) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

inline std::string hmac_b64url(const EVP_MD* md, std::string_view key, std::string_view data) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
    // The view's length comes from len, not the buffer size, so only the digest is encoded: 32
    // bytes for SHA-256, giving 43 characters.
    return b64url(std::string_view(reinterpret_cast<const char*>(mac), len));
}

// header part + "." + payload part + "." + the signature over both parts as given.
inline std::string signed_parts(std::string_view header_part, std::string_view payload_part,
                                std::string_view key, const EVP_MD* md = EVP_sha256()) {
    std::string input = std::string(header_part) + "." + std::string(payload_part);
    return input + "." + hmac_b64url(md, key, input);
}

// Nothing ties md to the algorithm named in header_json, so a test can make them disagree; for a
// matching token the caller must pick both.
inline std::string make_token(std::string_view header_json, std::string_view payload_json,
                              std::string_view key, const EVP_MD* md = EVP_sha256()) {
    return signed_parts(b64url(header_json), b64url(payload_json), key, md);
}

inline constexpr std::string_view kHs256Header = R"({"typ":"JWT","alg":"HS256"})";

}  // namespace kelmora::test

namespace kelmora::test {

// Lenient decoder for reading a token's parts in tests.
inline std::string b64url_decode(std::string_view text) {
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '-'             ? 62
                : c == '_'             ? 63
                                       : -1;
        // Decoding ends at the first character outside the alphabet, including "=", and keeps the
        // bytes gathered so far.
        if (v < 0) break;
        // Old high bits may shift out of acc harmlessly, since at most the low 12 are still
        // needed.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// The payload JSON of a compact token.
inline std::string token_payload(std::string_view token) {
    auto first = token.find('.');
    auto second = token.find('.', first + 1);
    return b64url_decode(token.substr(first + 1, second - first - 1));
}

}  // namespace kelmora::test

namespace kelmora::test {

// Whether `token` is three parts whose signature, all in the base64url alphabet, decodes to the
// HMAC-SHA-256 under `key` of the first two parts as written.
inline bool signed_with(std::string_view token, std::string_view key) {
    const auto first = token.find('.');
    const auto second = token.rfind('.');
    if (first == std::string_view::npos || first == second) return false;
    // The second dot must also be the last, so "a.b.c.d" is rejected.
    if (token.find('.', first + 1) != second) return false;
    const std::string_view signature = token.substr(second + 1);
    // This check has to come before decoding, because the decoder would silently drop a foreign
    // character and whatever follows it.
    for (char c : signature) {
        const bool in_alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                 (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!in_alphabet) return false;
    }
    return b64url_decode(signature) ==
           b64url_decode(hmac_b64url(EVP_sha256(), key, token.substr(0, second)));
}

}  // namespace kelmora::test
