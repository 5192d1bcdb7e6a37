/*
 * Issues and checks HS256 JSON Web Tokens. generate_token builds header and payload, signs their
 * encoded text and appends the signature; verify_token splits the text again, checks the header's
 * algorithm, recomputes the signature and only then reads the claims and the expiry. Both sign
 * through a per-thread HMAC context that is keyed again when the generation counter shows a new
 * key. The key and the clock are process-wide and unlocked, so set them before other threads issue
 * or check tokens.
 */
#include "auth/jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <atomic>
#include <boost/json/basic_parser_impl.hpp>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "json/json_writer.hpp"

namespace kelmora::auth {

namespace {

// In seconds, 24 hours: a token issued at 1000 expires at 87400.
constexpr std::int64_t kTokenLifetime = 86'400;
// Seconds for which a token is still accepted after its expiry, to absorb small clock differences.
constexpr std::uint64_t kLeeway = 60;
constexpr std::string_view kHeaderJson = R"({"typ":"JWT","alg":"HS256"})";
constexpr std::string_view kAlgorithm = "HS256";

std::string g_key;
// Starts at 1 while a fresh ThreadHmac holds 0, so a thread's first use always sets the key.
std::atomic<std::uint64_t> g_key_generation{1};  // changes with the key
std::function<std::int64_t()> g_clock;

std::int64_t now_seconds() {
    // An empty function means the system clock; set_clock replaces it for both issuing and
    // checking.
    if (g_clock) return g_clock();
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// ---- base64url without padding (RFC 4648 section 5) ----

constexpr std::string_view kB64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Collects bytes in an accumulator and emits a character for each six bits. The single byte 0x4D
// gives 010011 and a rest of 01, which is padded with zeros to 010000: values 19 and 16, so "TQ".
// Old bits shifted out of the top of the accumulator are no longer needed.
std::string b64url_encode(std::string_view in) {
    std::string out;
    out.reserve((in.size() * 4 + 2) / 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : in) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kB64[(acc >> bits) & 0x3F];
        }
    }
    if (bits > 0) out += kB64[(acc << (6 - bits)) & 0x3F];
    return out;
}

int b64url_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// Strict: only the alphabet (no "="), no dangling character, unused bits zero.
std::optional<std::string> b64url_decode(std::string_view in) {
    // A last group of one character carries six bits, too few for a byte, so no encoder produces
    // such a length.
    if (in.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(in.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        int v = b64url_value(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Leftover bits must be zero, so that each byte string has exactly one accepted spelling. "TQ"
    // decodes to 0x4D, while "TR" would give the same byte but leaves 0001 over and is refused.
    if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

// This thread's HMAC-SHA256 under the signing key, keyed once per key: a token then costs the
// hashing of its own bytes. (The one-shot HMAC() looks the algorithm up in the provider on
// every call, under locks that every thread shares.)
class ThreadHmac {
  public:
    ThreadHmac() = default;
    ThreadHmac(const ThreadHmac&) = delete;
    ThreadHmac& operator=(const ThreadHmac&) = delete;
    ~ThreadHmac() { EVP_MAC_CTX_free(ctx_); }

    std::optional<std::string> mac(std::string_view data) {
        const std::uint64_t generation = g_key_generation.load(std::memory_order_acquire);
        // With the right key already loaded, an init with a null key only restarts the computation
        // and keeps that key. Otherwise key() builds a new context. Without either, a second call
        // would go on from a finished computation.
        if (!(ctx_ && generation == generation_ ? EVP_MAC_init(ctx_, nullptr, 0, nullptr) == 1
                                                : key(generation)))
            return std::nullopt;
        std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
        std::size_t len = 0;
        if (EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size()) != 1 ||
            EVP_MAC_final(ctx_, out.data(), &len, out.size()) != 1 || len != 32)
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(out.data()), len);
    }

  private:
    bool key(std::uint64_t generation) {
        // Fetched once for the process and shared by all threads; the language makes this first
        // initialisation thread-safe.
        static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        // Clearing the pointer together with the free keeps the destructor from freeing it twice
        // if creating the new context fails.
        EVP_MAC_CTX_free(std::exchange(ctx_, nullptr));
        if (!hmac || !(ctx_ = EVP_MAC_CTX_new(hmac))) return false;
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                                     OSSL_PARAM_construct_end()};
        // A key pointer is needed even for the empty key (none means: keep the last one).
        static const unsigned char kEmpty = 0;
        const auto* key =
            g_key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(g_key.data());
        if (EVP_MAC_init(ctx_, key, g_key.size(), params) != 1) return false;
        // Recorded only after the init succeeded. After a failure the old number stays, so the
        // next mac() tries to set the key again.
        generation_ = generation;
        return true;
    }

    EVP_MAC_CTX* ctx_ = nullptr;
    std::uint64_t generation_ = 0;
};

std::optional<std::string> hmac_sha256(std::string_view data) {
    // One context per thread, so concurrent requests sign without a lock.
    thread_local ThreadHmac hmac;
    return hmac.mac(data);
}

// ---- the members of a JSON object, as far as token checking needs them ----

struct Member {
    // Other is the default and covers what the checks never accept as a claim value: negative or
    // fractional numbers, booleans, null, objects and mixed arrays.
    enum class Kind { String, Unsigned, StringArray, Other };
    std::string key;
    Kind kind = Kind::Other;
    std::string text;          // String
    std::uint64_t number = 0;  // Unsigned
};

// SAX handler that records the top-level members of a JSON object, nested values only by
// their kind. A document that is not an object fails.
class TopLevelMembers {
  public:
    // The parser requires these limits. They are set to the maximum, so size is bounded by the
    // input itself and nesting by max_depth in read_members.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    std::vector<Member> members;

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }

    bool on_object_begin(boost::json::error_code&) {
        if (depth_ > 0) nested_value(false);
        ++depth_;
        return true;
    }
    bool on_object_end(std::size_t, boost::json::error_code&) {
        --depth_;
        return true;
    }
    bool on_array_begin(boost::json::error_code& ec) {
        if (depth_ == 0) return refuse(ec);
        if (depth_ == 1) {
            // Provisional until the array closes. An empty array stays a StringArray, so "aud":[]
            // counts as naming an audience.
            member().kind = Member::Kind::StringArray;
            strings_only_ = true;
        } else {
            nested_value(false);
        }
        ++depth_;
        return true;
    }
    bool on_array_end(std::size_t, boost::json::error_code&) {
        --depth_;
        // Depth 1 after the decrement means the member's own array has ended, not one inside it.
        // For ["a",1] the number has cleared strings_only_, so the member becomes Other.
        if (depth_ == 1 && !strings_only_) member().kind = Member::Kind::Other;
        return true;
    }
    bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        if (depth_ == 1) key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        if (depth_ == 1) {
            key_.append(s.data(), s.size());
            members.emplace_back().key = std::move(key_);
            key_.clear();
        }
        return true;
    }
    bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        if (depth_ == 1) text_.append(s.data(), s.size());
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code& ec) {
        if (depth_ == 0) return refuse(ec);
        if (depth_ == 1) {
            text_.append(s.data(), s.size());
            member().kind = Member::Kind::String;
            member().text = std::move(text_);
            text_.clear();
        } else {
            nested_value(true);
        }
        return true;
    }
    bool on_number_part(boost::json::string_view s, boost::json::error_code&) {
        if (depth_ == 1) number_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t v, boost::json::string_view s, boost::json::error_code& ec) {
        number_.append(s.data(), s.size());
        // "-0" arrives as the integer 0; a minus sign is never an unsigned number.
        const bool non_negative = v >= 0 && !number_.starts_with('-');
        number_.clear();
        return number(non_negative, static_cast<std::uint64_t>(v), ec);
    }
    bool on_uint64(std::uint64_t v, boost::json::string_view, boost::json::error_code& ec) {
        number_.clear();
        return number(true, v, ec);
    }
    // A number with a fraction or exponent ends up here even if its value is whole, so an exp of
    // 1e9 stays Other and is refused.
    bool on_double(double, boost::json::string_view, boost::json::error_code& ec) {
        number_.clear();
        return scalar(ec);
    }
    bool on_bool(bool, boost::json::error_code& ec) { return scalar(ec); }
    bool on_null(boost::json::error_code& ec) { return scalar(ec); }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

  private:
    Member& member() { return members.back(); }

    bool refuse(boost::json::error_code& ec) {
        ec = boost::json::error::syntax;
        return false;
    }

    // A value inside a top-level member's value: only strings directly in an array keep the
    // member a string array.
    void nested_value(bool is_string) {
        // Depth 2 is directly inside a member's array or object. For an object the flag was
        // already cleared when it opened, and its kind stays Other.
        if (depth_ == 2 && is_string) return;
        strings_only_ = false;
    }
    bool number(bool non_negative, std::uint64_t v, boost::json::error_code& ec) {
        if (depth_ == 0) return refuse(ec);
        if (depth_ == 1) {
            if (non_negative) {
                member().kind = Member::Kind::Unsigned;
                member().number = v;
            }
            return true;
        }
        nested_value(false);
        return true;
    }
    bool scalar(boost::json::error_code& ec) {
        if (depth_ == 0) return refuse(ec);
        if (depth_ > 1) nested_value(false);
        return true;
    }

    // 0 is outside the document's object, 1 directly inside it, and 2 or more within a member's
    // value. Handlers test it before counting a newly opened container.
    int depth_ = 0;
    bool strings_only_ = true;
    std::string key_, text_, number_;
};

std::optional<std::vector<Member>> read_members(std::string_view json) {
    boost::json::parse_options opt;
    opt.max_depth = 128;
    boost::json::basic_parser<TopLevelMembers> p(opt);
    boost::json::error_code ec;
    // The whole text is passed at once, with false meaning that no more follows. The count is
    // compared afterwards so that an object followed by other text is refused.
    const std::size_t n = p.write_some(false, json.data(), json.size(), ec);
    if (ec || !p.done() || n != json.size()) return std::nullopt;
    return std::move(p.handler().members);
}

// The one member of that name, or nullptr; `repeated` tells whether it occurs twice or more.
const Member* find_member(const std::vector<Member>& members, std::string_view key,
                          bool& repeated) {
    const Member* found = nullptr;
    repeated = false;
    // Goes through the whole list even after a match, since stopping early would miss a
    // repetition.
    for (const auto& m : members) {
        if (m.key != key) continue;
        if (found) repeated = true;
        found = &m;
    }
    return found;
}

bool header_names_hs256(std::string_view header_part) {
    auto bytes = b64url_decode(header_part);
    if (!bytes) return false;
    auto members = read_members(*bytes);
    if (!members) return false;
    bool repeated = false;
    const Member* alg = find_member(*members, "alg", repeated);
    // A repeated alg is refused because JSON readers differ on which one counts. The match is
    // exact, so "none", "hs256" or a number in its place all fail.
    return alg && !repeated && alg->kind == Member::Kind::String && alg->text == kAlgorithm;
}

std::optional<Claims> read_claims(std::string_view payload_part) {
    auto bytes = b64url_decode(payload_part);
    if (!bytes) return std::nullopt;
    auto members = read_members(*bytes);
    if (!members) return std::nullopt;

    bool sub_repeated = false;
    bool exp_repeated = false;
    const Member* sub = find_member(*members, "sub", sub_repeated);
    const Member* exp = find_member(*members, "exp", exp_repeated);
    if (!sub || sub_repeated || sub->kind != Member::Kind::String) return std::nullopt;
    // Only a non-negative integer passes, so the expiry comparison can work on unsigned values
    // without a sign check.
    if (!exp || exp_repeated || exp->kind != Member::Kind::Unsigned) return std::nullopt;
    for (const auto& m : *members) {
        // No audience is expected, so a token that names one is not for us.
        if (m.key == "aud" &&
            (m.kind == Member::Kind::String || m.kind == Member::Kind::StringArray))
            return std::nullopt;
    }
    return Claims{sub->text, exp->number};
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    // Unequal lengths end at once. For equal lengths the time does not depend on where the first
    // difference lies.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void set_signing_key(std::string key) {
    g_key = std::move(key);
    // Raised after the key is stored, with release order matching the acquire load in mac(): a
    // thread that sees the new number also sees the new key.
    g_key_generation.fetch_add(1, std::memory_order_release);
}

void set_clock(std::function<std::int64_t()> now) {
    g_clock = std::move(now);
}

Result<std::string, std::string> generate_token(std::string_view user_id) {
    const auto exp = static_cast<std::uint64_t>(now_seconds() + kTokenLifetime);
    std::string payload = "{\"sub\":";
    // No quotes are added around the id here; write_string has to supply them along with any
    // escapes.
    json::write_string(payload, user_id);
    payload += ",\"exp\":";
    json::write_uint(payload, exp);
    payload += '}';

    std::string token = b64url_encode(kHeaderJson);
    token += '.';
    token += b64url_encode(payload);
    // The signature covers header, dot and payload as encoded text, so it must be taken before the
    // second dot is appended.
    auto mac = hmac_sha256(token);
    if (!mac) return fail(std::string("signing failed"));
    token += '.';
    token += b64url_encode(*mac);
    return token;
}

Result<Claims, std::string> verify_token(std::string_view token) {
    // Splitting from the right leaves any surplus dots in the header part. "a.b.c.d" gives the
    // header "a.b", which fails to decode because a dot is outside the alphabet.
    const auto last_dot = token.rfind('.');
    if (last_dot == std::string_view::npos) return fail(std::string("malformed token"));
    const std::string_view signing_input = token.substr(0, last_dot);
    const std::string_view signature = token.substr(last_dot + 1);
    const auto mid_dot = signing_input.rfind('.');
    if (mid_dot == std::string_view::npos) return fail(std::string("malformed token"));
    const std::string_view header_part = signing_input.substr(0, mid_dot);
    const std::string_view payload_part = signing_input.substr(mid_dot + 1);

    if (!header_names_hs256(header_part)) return fail(std::string("bad header"));

    auto mac = hmac_sha256(signing_input);
    // The computed signature is encoded and compared as text, so the received one needs no
    // decoding. 32 bytes make 43 characters, and padding or any other spelling does not match.
    if (!mac || !equal_in_constant_time(b64url_encode(*mac), signature))
        return fail(std::string("bad signature"));

    auto claims = read_claims(payload_part);
    if (!claims) return fail(std::string("bad claims"));

    const std::int64_t now = now_seconds();
    const std::uint64_t now_u = now > 0 ? static_cast<std::uint64_t>(now) : 0;
    // Guarded so that a clock below 60 does not wrap around to a huge number. At 1000 the limit is
    // 940: an exp of 940 still passes and 939 is expired.
    const std::uint64_t oldest = now_u > kLeeway ? now_u - kLeeway : 0;
    if (claims->exp < oldest) return fail(std::string("expired"));
    return std::move(*claims);
}

}  // namespace kelmora::auth
