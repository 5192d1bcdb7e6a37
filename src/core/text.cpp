/*
 * Checks, decodes and encodes UTF-8, and holds small ASCII helpers for escapes, case-blind
 * comparison, trimming and token checks. decode_utf8 is the one judge of a multi-byte sequence:
 * Utf8Checker skips ASCII itself, keeps a sequence cut off at the end of a piece, and asks
 * decode_utf8 about the rest. The checker's state lasts across feed() calls, so pieces must be fed
 * in order and valid() read after the last.
 */
#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kelmora {

namespace {

// The length of the sequence that `lead` starts, or 0 when it starts none.
std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, and leads above 0xF4 would pass
    // U+10FFFF, so neither counts as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

bool valid_utf8(std::string_view s) {
    Utf8Checker check;
    check.feed(s);
    return check.valid();
}

void Utf8Checker::feed(std::string_view s) {
    // Once bad, the checker stays bad whatever follows.
    if (bad_ || s.empty()) return;
    std::uint32_t cp;
    if (cut_len_ > 0) {
        // The sequence cut off before is completed first; decode_utf8 then judges it whole.
        const std::size_t need = utf8_length(static_cast<unsigned char>(cut_[0]));
        // A piece may be shorter than what is missing. With E2 kept and 82 fed, need is 3 and take
        // is 1; the sequence stays open until AC comes in a later piece.
        const std::size_t take = std::min(need - cut_len_, s.size());
        std::memcpy(cut_ + cut_len_, s.data(), take);
        cut_len_ += take;
        s.remove_prefix(take);
        if (cut_len_ < need) return;
        if (decode_utf8(std::string_view(cut_, cut_len_), 0, cp) == 0) {
            bad_ = true;
            return;
        }
        cut_len_ = 0;
    }
    std::size_t i = 0;
    while (i < s.size()) {
        // Plain ASCII, eight bytes at a time.
        while (i + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            // A set top bit in any of the eight bytes ends the fast run; the byte steps below then
            // find the one that has it.
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= s.size()) break;
        const auto lead = static_cast<unsigned char>(s[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = utf8_length(lead);
        // A byte that starts no sequence has len 0 and is not kept, but goes on to decode_utf8 to
        // be refused.
        if (len != 0 && i + len > s.size()) {
            // Kept for the next piece; with none, valid() says it was cut off.
            cut_len_ = s.size() - i;
            std::memcpy(cut_, s.data() + i, cut_len_);
            return;
        }
        const std::size_t n = decode_utf8(s, i, cp);
        if (n == 0) {
            bad_ = true;
            return;
        }
        i += n;
    }
}

// Returns the bytes used, or 0 when no valid sequence starts at i, which must lie inside text.
// After a 0, cp may hold a partial value. E2 82 AC gives 2, then 0x82, then 0x20AC, and returns 3.
std::size_t decode_utf8(std::string_view text, std::size_t i, std::uint32_t& cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = b(i);
    std::size_t len;
    std::uint32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // The minimum refuses overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates and
    // values past U+10FFFF have the right byte pattern too, so only this test stops them.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Does not check cp: a surrogate would come out as three bytes that decode_utf8 refuses.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text. A cut or malformed escape such as "%4" or "%zz" is
        // kept as it stands, and "+" is not turned into a space.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]);
            const int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // The decoded byte is not looked at again, so "%2541" gives "%41". It may be any
                // byte, zero or invalid UTF-8 included.
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Folds ASCII letters only, independent of the locale; bytes from 0x80 up must match
        // exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool is_tchar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    // A token has at least one character, so empty text is refused before the loop could accept
    // it.
    if (s.empty()) return false;
    for (char c : s)
        if (!is_tchar(c)) return false;
    return true;
}

}  // namespace kelmora
