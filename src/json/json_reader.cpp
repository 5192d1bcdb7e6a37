// The lexer and parser core of the strict body reader.
//
// Positions: a refusal names the line (from 1) and the column of the last byte consumed
// (0 at the start of a line). Syntax errors found by looking one byte ahead name that byte's
// column instead. Shape errors name the place where reading of the offending value stopped.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "json/json_reader_impl.hpp"
#include "core/text.hpp"

namespace kelmora::json::detail {

// Reads a JSON body in one forward pass over body_ with the shared cursor index_, building no
// tree. A caller drives it: open_struct(), then next_key(), object_colon() and a read method or
// skip_value() per field, then close_object(); or open_seq(), next_element() and close_array() for
// lists. Apart from peek_non_blank(), a reading method that returns false or Failed has already
// recorded its error, and reading must stop there. enter() counts depth_ down and the closing
// methods count it up again. The enumerators index the texts in code_text(), so both lists must
// keep the same order.
enum class Parser::Code : int {
    EofWhileParsingList,
    EofWhileParsingObject,
    EofWhileParsingString,
    EofWhileParsingValue,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedSomeIdent,
    ExpectedSomeValue,
    InvalidEscape,
    InvalidNumber,
    InvalidUnicodeCodePoint,
    ControlCharacterWhileParsingString,
    KeyMustBeAString,
    LoneLeadingSurrogateInHexEscape,
    TrailingComma,
    TrailingCharacters,
    UnexpectedEndOfHexEscape,
    RecursionLimitExceeded,
};

namespace {

// There is no range check, so `code` must come from a Parser::Code enumerator. The doubled
// backslashes in the control character text print as single ones.
std::string_view code_text(int code) {
    static constexpr std::string_view texts[] = {
        "EOF while parsing a list",
        "EOF while parsing an object",
        "EOF while parsing a string",
        "EOF while parsing a value",
        "expected `:`",
        "expected `,` or `]`",
        "expected `,` or `}`",
        "expected ident",
        "expected value",
        "invalid escape",
        "invalid number",
        "invalid unicode code point",
        "control character (\\u0000-\\u001F) found while parsing a string",
        "key must be a string",
        "lone leading surrogate in hex escape",
        "trailing comma",
        "trailing characters",
        "unexpected end of hex escape",
        "recursion limit exceeded",
    };
    return texts[code];
}

// A zero byte is not a digit, which lets callers use '\0' for the end of the body and test it like
// any other byte.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// Would a * 10 + b exceed max?
template <class U>
bool overflows(U a, U b, U max) {
    // Compares before multiplying, so nothing can wrap; b must be a single digit. For a u64 max /
    // 10 is 1844674407370955161 and max % 10 is 5: that a with b = 5 still fits, with b = 6 it
    // does not.
    return a >= max / 10 && (a > max / 10 || b > max % 10);
}

// Holds 1e0 to 1e308, the powers of ten a double can represent as finite values. The table is
// built on the first call, and the language makes that initialization happen once even when
// threads race for it.
const std::array<double, 309>& powers_of_ten() {
    static const auto table = [] {
        std::array<double, 309> t{};
        for (int i = 0; i < 309; ++i) {
            std::string s = "1e" + std::to_string(i);
            // Parsing the text gives the double nearest to each power; repeated multiplication by
            // 10 would pile up rounding errors.
            std::from_chars(s.data(), s.data() + s.size(), t[i]);
        }
        return t;
    }();
    return table;
}

// Picks the length by the size of the code point and spreads its bits from the top down, six per
// following byte. U+20AC becomes E2 82 AC. Surrogates are not checked here, so the caller has to
// keep them out.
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

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when it is not valid
// (overlong forms, surrogates and values above U+10FFFF are not valid).
std::size_t decode_utf8(std::string_view text, std::size_t i, std::uint32_t& cp) {
    // Plain char may be signed, and bytes from 0x80 up would then compare as negative numbers in
    // the range tests below.
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = b(i);
    std::size_t len;
    std::uint32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        // The range starts at C2 because C0 and C1 could begin nothing but overlong forms. min is
        // the smallest code point that needs this length and serves the check at the end.
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // The bytes E0 80 AF have the right shape but decode to 0x2F, which is below the minimum of
    // 0x800 for three bytes, so they are refused as overlong.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}
bool in(std::uint32_t cp, std::uint32_t lo, std::uint32_t hi) {
    return cp >= lo && cp <= hi;
}

// Combining marks that a quoted text escapes so that they cannot attach to the quote.
// The common blocks only; rare scripts' marks are written as themselves.
bool is_grapheme_extend(std::uint32_t cp) {
    return in(cp, 0x300, 0x36F) || in(cp, 0x483, 0x489) || in(cp, 0x591, 0x5BD) || cp == 0x5BF ||
           in(cp, 0x5C1, 0x5C2) || in(cp, 0x5C4, 0x5C5) || cp == 0x5C7 || in(cp, 0x610, 0x61A) ||
           in(cp, 0x64B, 0x65F) || cp == 0x670 || in(cp, 0x6D6, 0x6DC) || in(cp, 0x6DF, 0x6E4) ||
           in(cp, 0x6E7, 0x6E8) || in(cp, 0x6EA, 0x6ED) || in(cp, 0x1AB0, 0x1AFF) ||
           in(cp, 0x1DC0, 0x1DFF) || cp == 0x200C || in(cp, 0x20D0, 0x20F0) ||
           in(cp, 0x302A, 0x302F) || in(cp, 0x3099, 0x309A) || in(cp, 0xFE00, 0xFE0F) ||
           in(cp, 0xFE20, 0xFE2F) || in(cp, 0xE0020, 0xE007F) || in(cp, 0xE0100, 0xE01EF);
}

// Characters a quoted text writes as themselves: everything but controls, format characters,
// separators other than the space, private use and noncharacters.
bool is_printable(std::uint32_t cp) {
    if (cp < 0x20 || in(cp, 0x7F, 0x9F) || cp == 0xA0 || cp == 0xAD) return false;
    if (in(cp, 0x600, 0x605) || cp == 0x61C || cp == 0x6DD || cp == 0x70F || cp == 0x1680 ||
        cp == 0x180E || in(cp, 0x2000, 0x200F) || in(cp, 0x2028, 0x202F) ||
        in(cp, 0x205F, 0x2064) || in(cp, 0x2066, 0x206F) || cp == 0x3000 || cp == 0xFEFF ||
        in(cp, 0xFFF9, 0xFFFB))
        return false;
    if (in(cp, 0xE000, 0xF8FF) || cp >= 0xF0000 || in(cp, 0xFDD0, 0xFDEF) ||
        (cp & 0xFFFE) == 0xFFFE || in(cp, 0xE0000, 0xE0FFF))
        return false;
    return true;
}

void append_hex_escape(std::string& out, std::uint32_t cp) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
    out += "\\u{";
    out.append(buf, r.ptr);
    out += '}';
}

// A text between double quotes, escaped the way clients' error parsers expect.
std::string quoted(std::string_view text) {
    // The surrounding quotes are part of the result, so an empty text gives two quotes and nothing
    // between them.
    std::string out = "\"";
    std::uint32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = decode_utf8(text, i, cp);
        if (n == 0) {  // not reached: texts are checked before they are quoted
            append_hex_escape(out, static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        switch (cp) {
            case 0:
                out += "\\0";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                if (is_grapheme_extend(cp) || !is_printable(cp)) {
                    append_hex_escape(out, cp);
                } else {
                    // Copies the n original bytes of the character, so no encoding step is needed.
                    out.append(text.substr(i, n));
                }
        }
        i += n;
    }
    out += '"';
    return out;
}

void append_exponent(std::string& out, int e) {
    out += 'e' + std::to_string(e);
}

}  // namespace

// Shortest text that reads back as the same double, with at least one fractional digit in
// positional form ("1.0", "1000.0", "0.001") and an exponent for very large or small values
// ("1e16", "1.5e-7").
static std::string format_float(double value) {
    std::string out;
    if (std::signbit(value)) out += '-';
    value = std::fabs(value);
    if (value == 0) return out + "0.0";
    if (std::isinf(value)) return out + "inf";
    if (std::isnan(value)) return "NaN";
    char buf[64];
    // Without a precision to_chars writes the fewest digits that read back as the same double, for
    // example "1.5e-07". The code below takes this apart into the digits "15" and the exponent -7.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, r.ptr - buf);
    auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits += c;
    int exp10 = 0;
    std::string_view etext = sci.substr(epos + 1);
    if (!etext.empty() && etext[0] == '+') etext.remove_prefix(1);
    std::from_chars(etext.data(), etext.data() + etext.size(), exp10);
    const int length = static_cast<int>(digits.size());
    const int kk = exp10 + 1;  // 10^(kk-1) <= value < 10^kk
    const int k = kk - length;
    // The value is whole and its digits end at or before the decimal point. The limit of 16 means
    // 1e15 (kk = 16) is still written out in full, while 1e16 (kk = 17) goes on to the exponent
    // form.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: 12.5 has digits "125" and kk = 2, which splits them
        // into "12" and "5".
        out += digits.substr(0, kk);
        out += '.';
        out += digits.substr(kk);
    } else if (kk > -5 && kk <= 0) {
        // -kk zeros stand between the point and the first digit: 0.001 has digits "1" and kk = -2,
        // giving "0." then "00" then "1". The smallest values written this way have kk = -4.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += digits;
        append_exponent(out, kk - 1);
    } else {
        // 1.5e-7 has digits "15" and kk = -6, so the exponent written is kk - 1 = -7. A single
        // digit is handled above so that no empty fraction such as "1.e16" appears.
        out += digits[0];
        out += '.';
        out += digits.substr(1);
        append_exponent(out, kk - 1);
    }
    return out;
}

// ---- errors and positions ----

void Parser::record(ReadError::Kind kind, std::string_view message, std::size_t at) {
    // The recorded text cannot be empty, because the position is part of it, so a non-empty reason
    // reliably means that an earlier error exists and must be kept.
    if (!error_.reason.empty()) return;
    std::size_t line = 1, line_start = 0;
    // Lines are counted here and not while reading, so well-formed bodies pay nothing for
    // positions. If the last consumed byte is a newline, line_start equals `at` and the column is
    // 0.
    for (std::size_t i = 0; i < at; ++i) {
        if (body_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    // The outermost step is printed bare ("volume: ", "2: "); deeper ones as "[i]" or ".key".
    std::string reason;
    if (!segments_.empty()) {
        bool first = true;
        for (const auto& s : segments_) {
            if (s.is_index) {
                // The outermost index has no name to attach to, so it stands without brackets:
                // index 2 followed by key b gives "2.b: ".
                reason += first ? std::to_string(s.index) : '[' + std::to_string(s.index) + ']';
            } else {
                if (!first) reason += '.';
                reason += s.key;
            }
            first = false;
        }
        reason += ": ";
    }
    reason += message;
    reason += " at line " + std::to_string(line) + " column " + std::to_string(at - line_start);
    error_ = ReadError{kind, std::move(reason)};
}

void Parser::syntax_error(Code code) {
    record(ReadError::Kind::Syntax, code_text(static_cast<int>(code)), index_);
}

void Parser::syntax_error_peek(Code code) {
    record(ReadError::Kind::Syntax, code_text(static_cast<int>(code)),
           std::min(index_ + 1, body_.size()));
}

void Parser::data_error(std::string message) {
    record(ReadError::Kind::Data, message, index_);
}

void Parser::push_key(const std::string& key) {
    segments_.push_back(Segment{key, 0, false});
}

void Parser::push_index(std::size_t index) {
    segments_.push_back(Segment{{}, index, true});
}

// Skips the four whitespace bytes JSON knows and leaves index_ on the byte it returns in c, still
// unread. At the end it returns false without recording anything, because the right end-of-input
// message depends on what the caller was reading.
bool Parser::peek_non_blank(char& c) {
    while (index_ < body_.size()) {
        c = body_[index_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
        ++index_;
    }
    return false;
}

// ---- scalars ----

bool Parser::parse_ident(std::string_view rest) {
    // The caller has consumed the first letter. A wrong byte is consumed before it is reported, so
    // the column names it. What follows the word is not looked at: in "nullx" the x is left for
    // the next reading step.
    for (char expected : rest) {
        if (eof()) {
            syntax_error(Code::EofWhileParsingValue);
            return false;
        }
        if (body_[index_++] != expected) {
            syntax_error(Code::ExpectedSomeIdent);
            return false;
        }
    }
    return true;
}

// Starts after the sign, which the caller has consumed and passes as `positive`. Digits are
// gathered in a u64, and the helpers it hands over to choose the kind of the number.
bool Parser::parse_integer(bool positive, Number& out) {
    if (eof()) {
        syntax_error(Code::EofWhileParsingValue);
        return false;
    }
    char next = body_[index_++];
    if (next == '0') {
        if (!eof() && is_digit(body_[index_])) {  // only one leading zero
            syntax_error_peek(Code::InvalidNumber);
            return false;
        }
        // A single zero still goes through the tail, since "0.5" and "0e3" are valid.
        return parse_number_tail(positive, 0, out);
    }
    if (next < '1' || next > '9') {
        syntax_error(Code::InvalidNumber);
        return false;
    }
    std::uint64_t significand = static_cast<std::uint64_t>(next - '0');
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    while (!eof() && is_digit(body_[index_])) {
        auto digit = static_cast<std::uint64_t>(body_[index_] - '0');
        // The digit that no longer fits stays unread, so that parse_long_integer() counts it as
        // the first of the dropped ones.
        if (overflows(significand, digit, max))
            return parse_long_integer(positive, significand, out);
        ++index_;
        significand = significand * 10 + digit;
    }
    return parse_number_tail(positive, significand, out);
}

bool Parser::parse_number_tail(bool positive, std::uint64_t significand, Number& out) {
    char c = eof() ? '\0' : body_[index_];
    if (c == '.') return parse_decimal(positive, significand, 0, out);
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, 0, out);
    if (positive) {
        out.kind = Number::Kind::U64;
        out.u = significand;
        return true;
    }
    // Negating as unsigned wraps instead of overflowing. 5 becomes -5, and 9223372036854775808
    // becomes exactly the smallest i64. One more than that wraps to a positive number, which the
    // next test catches.
    auto neg = static_cast<std::int64_t>(std::uint64_t{0} - significand);
    if (neg >= 0) {  // -0, or below the smallest i64
        out.kind = Number::Kind::F64;
        // An integer 0 has no sign, so -0 has to become a double to keep it.
        out.f = -static_cast<double>(significand);
    } else {
        out.kind = Number::Kind::I64;
        out.i = neg;
    }
    return true;
}

// Digits beyond what a u64 holds only scale the value.
bool Parser::parse_long_integer(bool positive, std::uint64_t significand, Number& out) {
    // Counts the digits that are dropped. For 18446744073709551616 the significand stays
    // 1844674407370955161 and the last digit raises the exponent to 1, so the value is about
    // significand * 10.
    int exponent = 0;
    for (;;) {
        char c = eof() ? '\0' : body_[index_];
        if (is_digit(c)) {
            ++index_;
            ++exponent;
        } else if (c == '.') {
            return parse_decimal(positive, significand, exponent, out);
        } else if (c == 'e' || c == 'E') {
            return parse_exponent(positive, significand, exponent, out);
        } else {
            return f64_from_parts(positive, significand, exponent, out);
        }
    }
}

bool Parser::parse_decimal(bool positive, std::uint64_t significand, int exponent_before,
                           Number& out) {
    ++index_;  // '.'
    // Falls by one for each fraction digit taken into the significand: 12.5 is kept as 125 with
    // exponent -1.
    int exponent_after = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    while (!eof() && is_digit(body_[index_])) {
        auto digit = static_cast<std::uint64_t>(body_[index_] - '0');
        // From here the fraction digits are passed over without touching the exponent, since they
        // were not taken into the significand. They still have to be consumed so that index_ ends
        // behind the number.
        if (overflows(significand, digit, max)) {
            // Further digits cannot change the value that is kept.
            while (!eof() && is_digit(body_[index_])) ++index_;
            int exponent = exponent_before + exponent_after;
            char c = eof() ? '\0' : body_[index_];
            if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent, out);
            return f64_from_parts(positive, significand, exponent, out);
        }
        ++index_;
        significand = significand * 10 + digit;
        --exponent_after;
    }
    // A digit that did not fit has returned above, so zero here means that no digit followed the
    // point, as in "1." or "1.x".
    if (exponent_after == 0) {
        syntax_error_peek(eof() ? Code::EofWhileParsingValue : Code::InvalidNumber);
        return false;
    }
    // exponent_before is above zero when integer digits were dropped, so both corrections have to
    // be added.
    int exponent = exponent_before + exponent_after;
    char c = eof() ? '\0' : body_[index_];
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent, out);
    return f64_from_parts(positive, significand, exponent, out);
}

bool Parser::parse_exponent(bool positive, std::uint64_t significand, int starting_exp,
                            Number& out) {
    ++index_;  // 'e' or 'E'
    bool positive_exp = true;
    if (!eof() && body_[index_] == '+') {
        ++index_;
    } else if (!eof() && body_[index_] == '-') {
        ++index_;
        positive_exp = false;
    }
    if (eof()) {
        syntax_error(Code::EofWhileParsingValue);
        return false;
    }
    // At least one digit must follow the letter and its optional sign. Leading zeros are accepted
    // here, so "1e05" is valid.
    char next = body_[index_++];
    if (!is_digit(next)) {
        syntax_error(Code::InvalidNumber);
        return false;
    }
    int exp = next - '0';
    constexpr int max = std::numeric_limits<int>::max();
    while (!eof() && is_digit(body_[index_])) {
        int digit = body_[index_++] - '0';
        // The exponent no longer fits an int, so the result is settled without computing it:
        // infinity for a large positive exponent, zero for a negative one or for a zero
        // significand. The remaining digits are still consumed.
        if (overflows(exp, digit, max)) {
            while (!eof() && is_digit(body_[index_])) ++index_;
            const double magnitude =
                significand != 0 && positive_exp ? std::numeric_limits<double>::infinity() : 0.0;
            out.kind = Number::Kind::F64;
            out.f = positive ? magnitude : -magnitude;
            return true;
        }
        exp = exp * 10 + digit;
    }
    // The sum is formed in a wider type because starting_exp plus a large exp can leave the range
    // of int. Clamping does not change the outcome, as such exponents lie far beyond what a double
    // holds.
    long long final_exp = positive_exp ? static_cast<long long>(starting_exp) + exp
                                       : static_cast<long long>(starting_exp) - exp;
    final_exp = std::clamp<long long>(final_exp, std::numeric_limits<int>::min(), max);
    return f64_from_parts(positive, significand, static_cast<int>(final_exp), out);
}

// A value beyond a double's range becomes an infinity: it is well-formed JSON, refused only
// where a field's type cannot take it.
bool Parser::f64_from_parts(bool positive, std::uint64_t significand, int exponent, Number& out) {
    const auto& pow10 = powers_of_ten();
    double f = static_cast<double>(significand);
    for (;;) {
        // Widened before negation, because the smallest int has no positive counterpart.
        long long magnitude = exponent < 0 ? -static_cast<long long>(exponent) : exponent;
        if (magnitude < static_cast<long long>(pow10.size())) {
            if (exponent >= 0) {
                // 125 with exponent -1 takes the other branch and is divided by 10. This product
                // can itself become infinite, as for 2e308.
                f *= pow10[magnitude];
            } else {
                f /= pow10[magnitude];
            }
            break;
        }
        // Zero stays zero at any scale. This also ends the loop early once repeated division has
        // run down to zero.
        if (f == 0) break;
        if (exponent >= 0) {
            f = std::numeric_limits<double>::infinity();
            break;
        }
        // Divides in steps, since the table stops at 1e308. For 1e-320 the first round leaves
        // 1e-308 and exponent -12, and the next round divides by 1e12 and reaches a subnormal
        // value.
        f /= 1e308;
        exponent += 308;
    }
    out.kind = Number::Kind::F64;
    out.f = positive ? f : -f;
    return true;
}

// ---- strings ----

bool Parser::decode_hex_escape(std::uint16_t& out) {
    // With fewer than four bytes left, the cursor jumps to the end so that the error names the end
    // of the body and not the start of the escape.
    if (index_ + 4 > body_.size()) {
        index_ = body_.size();
        syntax_error(Code::EofWhileParsingString);
        return false;
    }
    out = 0;
    for (int k = 0; k < 4; ++k) {
        int v = hex_value(body_[index_++]);
        if (v < 0) {
            syntax_error(Code::InvalidEscape);
            return false;
        }
        // Four hex digits fill the 16 bits exactly, so the shift loses nothing: "00e9" gives 0xE9.
        out = static_cast<std::uint16_t>((out << 4) + v);
    }
    return true;
}

bool Parser::parse_unicode_escape(std::string& out) {
    std::uint16_t n;
    if (!decode_hex_escape(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) {  // a trailing surrogate with nothing before it
        syntax_error(Code::LoneLeadingSurrogateInHexEscape);
        return false;
    }
    // Outside the surrogate range the unit is a code point by itself.
    if (n < 0xD800 || n > 0xDBFF) {
        append_utf8(out, n);
        return true;
    }
    // A leading surrogate must be followed by an escaped trailing one.
    for (char expected : {'\\', 'u'}) {
        if (eof()) {
            syntax_error(Code::EofWhileParsingString);
            return false;
        }
        // The byte is consumed before the test, so the column names the byte that should have been
        // the backslash or the u.
        if (body_[index_++] != expected) {
            syntax_error(Code::UnexpectedEndOfHexEscape);
            return false;
        }
    }
    std::uint16_t n2;
    if (!decode_hex_escape(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) {
        syntax_error(Code::LoneLeadingSurrogateInHexEscape);
        return false;
    }
    append_utf8(out, ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
}

// The backslash has been consumed; the escape appends its decoded character to the text gathered
// so far.
bool Parser::parse_escape(std::string& out) {
    if (eof()) {
        syntax_error(Code::EofWhileParsingString);
        return false;
    }
    switch (body_[index_++]) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '/':
            out += '/';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u':
            return parse_unicode_escape(out);
        default:
            syntax_error(Code::InvalidEscape);
            return false;
    }
    return true;
}

// After the opening quote; the decoded text must be UTF-8.
bool Parser::parse_str(std::string& out) {
    // The same string may be passed for one key after another, so what it held before is dropped.
    out.clear();
    for (;;) {
        std::size_t start = index_;
        while (index_ < body_.size()) {
            // As an unsigned value a byte from 0x80 up is not mistaken for a control character
            // below 0x20.
            auto c = static_cast<unsigned char>(body_[index_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++index_;
        }
        // Copies the plain stretch in one piece; escapes are the parts that need rewriting.
        out.append(body_.substr(start, index_ - start));
        if (eof()) {
            syntax_error(Code::EofWhileParsingString);
            return false;
        }
        char c = body_[index_++];
        if (c == '"') {
            // Checked once over the whole decoded text, since a multi-byte character can be judged
            // only when complete. The closing quote is already consumed, so a failure is placed
            // there and not at the bad byte.
            if (!valid_utf8(out)) {
                syntax_error(Code::InvalidUnicodeCodePoint);
                return false;
            }
            return true;
        }
        // The scan stops at a quote, a backslash or a control character, and the first is handled
        // above, so anything but a backslash is a control character.
        if (c != '\\') {
            syntax_error(Code::ControlCharacterWhileParsingString);
            return false;
        }
        if (!parse_escape(out)) return false;
    }
}

// Skipped strings are checked for their escapes and control characters only.
bool Parser::ignore_escape() {
    if (eof()) {
        syntax_error(Code::EofWhileParsingString);
        return false;
    }
    switch (body_[index_++]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        case 'u': {
            // The four digits are checked and their value dropped; pairing of surrogates matters
            // only where text is built.
            std::uint16_t ignored;
            return decode_hex_escape(ignored);
        }
        default:
            syntax_error(Code::InvalidEscape);
            return false;
    }
}

// Walks a string like parse_str() but stores nothing, so a long skipped text costs no memory.
bool Parser::ignore_str() {
    for (;;) {
        while (index_ < body_.size()) {
            auto c = static_cast<unsigned char>(body_[index_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++index_;
        }
        if (eof()) {
            syntax_error(Code::EofWhileParsingString);
            return false;
        }
        char c = body_[index_++];
        if (c == '"') return true;
        if (c != '\\') {
            syntax_error(Code::ControlCharacterWhileParsingString);
            return false;
        }
        if (!ignore_escape()) return false;
    }
}

// Skipped numbers are checked for their form only, never for their range.
bool Parser::ignore_integer() {
    // Starts after the sign. At the end of the body c is a zero byte, so a lone minus is refused
    // as an invalid number.
    char c = eof() ? '\0' : body_[index_];
    if (!eof()) ++index_;
    if (c == '0') {
        if (!eof() && is_digit(body_[index_])) {
            syntax_error_peek(Code::InvalidNumber);
            return false;
        }
    } else if (c >= '1' && c <= '9') {
        while (!eof() && is_digit(body_[index_])) ++index_;
    } else {
        syntax_error(Code::InvalidNumber);
        return false;
    }
    c = eof() ? '\0' : body_[index_];
    if (c == '.') return ignore_decimal();
    if (c == 'e' || c == 'E') return ignore_exponent();
    return true;
}

bool Parser::ignore_decimal() {
    // Steps over the point. At least one digit has to follow, and the end of the body counts as an
    // invalid number here too.
    ++index_;
    bool digits = false;
    while (!eof() && is_digit(body_[index_])) {
        ++index_;
        digits = true;
    }
    if (!digits) {
        syntax_error_peek(Code::InvalidNumber);
        return false;
    }
    char c = eof() ? '\0' : body_[index_];
    if (c == 'e' || c == 'E') return ignore_exponent();
    return true;
}

bool Parser::ignore_exponent() {
    ++index_;
    // The sign does not matter, because no value is computed.
    if (!eof() && (body_[index_] == '+' || body_[index_] == '-')) ++index_;
    char c = eof() ? '\0' : body_[index_];
    if (!eof()) ++index_;
    if (!is_digit(c)) {
        syntax_error(Code::InvalidNumber);
        return false;
    }
    while (!eof() && is_digit(body_[index_])) ++index_;
    return true;
}

// ---- shape errors ----

void Parser::fail_number(const Number& n, std::string_view expected, bool invalid_value) {
    std::string found;
    switch (n.kind) {
        case Number::Kind::U64:
            found = "integer `" + std::to_string(n.u) + "`";
            break;
        case Number::Kind::I64:
            found = "integer `" + std::to_string(n.i) + "`";
            break;
        case Number::Kind::F64:
            // The value is shown as it was understood and not as it was written: 1E2 appears as
            // 100.0.
            found = "floating point `" + format_float(n.f) + "`";
            break;
    }
    data_error(std::string(invalid_value ? "invalid value: " : "invalid type: ") + found +
               ", expected " + std::string(expected));
}

// Reads the value that does not fit far enough to describe it; arrays and objects are not
// entered.
void Parser::fail_invalid_type_at_peek(std::string_view expected) {
    char c = eof() ? '\0' : body_[index_];
    std::string found;
    switch (c) {
        case 'n':
            ++index_;
            // The misspelled word is reported as a syntax error by parse_ident(), so "nul1" where
            // a string belongs gives "expected ident" and not a type error.
            if (!parse_ident("ull")) return;
            found = "null";
            break;
        case 't':
            ++index_;
            if (!parse_ident("rue")) return;
            found = "boolean `true`";
            break;
        case 'f':
            ++index_;
            if (!parse_ident("alse")) return;
            found = "boolean `false`";
            break;
        case '"': {
            ++index_;
            std::string text;
            if (!parse_str(text)) return;
            found = "string " + quoted(text);
            break;
        }
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default: {
            if (c != '-' && !is_digit(c)) {
                syntax_error_peek(Code::ExpectedSomeValue);
                return;
            }
            Number n;
            // parse_integer() starts behind the sign. The whole number is read before the report,
            // so the column is that of its last byte.
            if (c == '-') ++index_;
            if (!parse_integer(c != '-', n)) return;
            fail_number(n, expected, false);
            return;
        }
    }
    data_error("invalid type: " + found + ", expected " + std::string(expected));
}

// ---- field values ----

bool Parser::read_string(std::string& out) {
    char c;
    // The position rule for unread bytes is used even at the end of the body, where its cap
    // applies.
    if (!peek_non_blank(c)) {
        syntax_error_peek(Code::EofWhileParsingValue);
        return false;
    }
    if (c == '"') {
        ++index_;
        return parse_str(out);
    }
    fail_invalid_type_at_peek("a string");
    return false;
}

// Accepts the form of a number in general, fractions and exponents included, and leaves it to the
// caller to judge kind and range. `what` names the expected type when the value is not a number.
bool Parser::read_integer(Number& n, const char* what) {
    char c;
    if (!peek_non_blank(c)) {
        syntax_error_peek(Code::EofWhileParsingValue);
        return false;
    }
    if (c != '-' && !is_digit(c)) {
        fail_invalid_type_at_peek(what);
        return false;
    }
    if (c == '-') ++index_;
    return parse_integer(c != '-', n);
}

bool Parser::read_i64(std::int64_t& out) {
    Number n;
    if (!read_integer(n, "i64")) return false;
    // This kind holds negative numbers only; zero and above arrive as U64 and need the range check
    // below. -0 arrives as a double and is refused as "invalid type: floating point `-0.0`,
    // expected i64".
    if (n.kind == Number::Kind::I64) {
        out = n.i;
        return true;
    }
    if (n.kind == Number::Kind::U64 &&
        n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = static_cast<std::int64_t>(n.u);
        return true;
    }
    // A whole number beyond the range is an invalid value; a float an invalid type.
    fail_number(n, "i64", n.kind == Number::Kind::U64);
    return false;
}

bool Parser::read_u64(std::uint64_t& out) {
    Number n;
    if (!read_integer(n, "u64")) return false;
    if (n.kind == Number::Kind::U64) {
        out = n.u;
        return true;
    }
    // A negative whole number is the right type with a wrong value: -5 gives "invalid value:
    // integer `-5`, expected u64", while 1.5 and 1e2 are doubles and so an invalid type.
    fail_number(n, "u64", n.kind == Number::Kind::I64);
    return false;
}

// ---- containers ----

bool Parser::enter() {
    // Counted down before the test, so a starting depth_ of n permits n - 1 open containers.
    // Callers run this before they consume the bracket, so that the error names the bracket.
    if (--depth_ == 0) {
        syntax_error_peek(Code::RecursionLimitExceeded);
        return false;
    }
    return true;
}

// A struct may come as an object with named fields or as an array, and the result tells the caller
// which reading loop to use. The opening bracket is consumed on success.
Parser::Open Parser::open_struct(std::string_view type_name) {
    char c;
    if (!peek_non_blank(c)) {
        syntax_error_peek(Code::EofWhileParsingValue);
        return Open::Failed;
    }
    if (c == '{' || c == '[') {
        if (!enter()) return Open::Failed;
        ++index_;
        return c == '{' ? Open::Object : Open::Array;
    }
    fail_invalid_type_at_peek("struct " + std::string(type_name));
    return Open::Failed;
}

// `first` belongs to the caller, starts as true and must be kept across the calls for one object.
// On Item the key has been read and the cursor stands before the colon; on End the brace is still
// unread for close_object() or fail_missing_field().
Parser::Step Parser::next_key(bool& first, std::string& key) {
    char c;
    if (!peek_non_blank(c)) {
        syntax_error_peek(Code::EofWhileParsingObject);
        return Step::Failed;
    }
    if (c == '}') return Step::End;
    // A comma right after the opening brace does not get in here; it falls through to the "key
    // must be a string" error.
    if (c == ',' && !first) {
        ++index_;
        if (!peek_non_blank(c)) {
            syntax_error_peek(Code::EofWhileParsingValue);
            return Step::Failed;
        }
    } else if (first) {
        first = false;
    } else {
        syntax_error_peek(Code::ExpectedObjectCommaOrEnd);
        return Step::Failed;
    }
    if (c == '"') {
        ++index_;
        return parse_str(key) ? Step::Item : Step::Failed;
    }
    // An empty object has returned End above, so a closing brace seen here follows a comma.
    syntax_error_peek(c == '}' ? Code::TrailingComma : Code::KeyMustBeAString);
    return Step::Failed;
}

bool Parser::object_colon() {
    char c;
    if (!peek_non_blank(c)) {
        syntax_error_peek(Code::EofWhileParsingObject);
        return false;
    }
    if (c != ':') {
        syntax_error_peek(Code::ExpectedColon);
        return false;
    }
    ++index_;
    return true;
}

// Call after next_key() has returned End. It undoes the one level that enter() took, so depth_
// follows the nesting and not the number of containers in the body.
void Parser::close_object() {
    ++index_;  // '}', already seen
    ++depth_;
}

void Parser::fail_missing_field(std::string_view name) {
    ++index_;  // the object ends here; the place named is its closing brace
    data_error("missing field `" + std::string(name) + "`");
}

void Parser::fail_duplicate_field(std::string_view name) {
    char c;
    // When the duplicate is the last thing in the object, the place named is the closing brace;
    // otherwise it lies before the next byte that is not blank.
    if (peek_non_blank(c) && c == '}') ++index_;
    data_error("duplicate field `" + std::string(name) + "`");
}

// `given` is the number of elements found and `fields` the number wanted, as in "invalid length 1,
// expected struct X with 2 elements".
void Parser::fail_invalid_length(std::size_t given, std::string_view type_name,
                                 std::size_t fields) {
    ++index_;  // the array ends here; the place named is its closing bracket
    data_error("invalid length " + std::to_string(given) + ", expected struct " +
               std::string(type_name) + " with " + std::to_string(fields) +
               (fields == 1 ? " element" : " elements"));
}

// Called after the last field has been taken from an array, so nothing but the closing bracket may
// follow. It consumes the bracket and gives the level back itself, so close_array() must not be
// called as well.
bool Parser::end_struct_array() {
    char c;
    if (!peek_non_blank(c)) {
        syntax_error_peek(Code::EofWhileParsingList);
        return false;
    }
    if (c == ']') {
        ++index_;
        ++depth_;
        return true;
    }
    if (c == ',') {
        ++index_;
        char after;
        // Tells two mistakes apart when two fields are wanted: [1,2,] has a trailing comma,
        // [1,2,3] has trailing characters. Either way the place named is the byte after the comma
        // and its blanks.
        bool closes = peek_non_blank(after) && after == ']';
        syntax_error_peek(closes ? Code::TrailingComma : Code::TrailingCharacters);
        return false;
    }
    syntax_error_peek(Code::TrailingCharacters);
    return false;
}

bool Parser::open_seq() {
    char c;
    if (!peek_non_blank(c)) {
        syntax_error_peek(Code::EofWhileParsingValue);
        return false;
    }
    if (c != '[') {
        fail_invalid_type_at_peek("a sequence");
        return false;
    }
    // The limit is checked while the bracket is still unread; consuming it first would shift the
    // reported column by one.
    if (!enter()) return false;
    ++index_;
    return true;
}

// Call after next_element() has returned End, which leaves the bracket unread. It pairs with the
// enter() done when the array was opened.
void Parser::close_array() {
    ++index_;  // ']', already seen
    ++depth_;
}

// Stops in front of the element without reading it, so after Item the caller must read or skip one
// value before calling again. `first` starts as true for each array.
Parser::Step Parser::next_element(bool& first) {
    char c;
    if (!peek_non_blank(c)) {
        syntax_error_peek(Code::EofWhileParsingList);
        return Step::Failed;
    }
    if (c == ']') return Step::End;
    // The first element has no comma before it. Whether c can begin a value is left to the method
    // that reads it, so a comma in [,1] is refused there.
    if (first) {
        first = false;
        return Step::Item;
    }
    if (c != ',') {
        syntax_error_peek(Code::ExpectedListCommaOrEnd);
        return Step::Failed;
    }
    ++index_;
    if (!peek_non_blank(c)) {
        syntax_error_peek(Code::EofWhileParsingValue);
        return Step::Failed;
    }
    // The array could end before the comma but not after it.
    if (c == ']') {
        syntax_error_peek(Code::TrailingComma);
        return Step::Failed;
    }
    return Step::Item;
}

// Any well-formed value at any depth, without recursion: open containers are kept on a
// stack of their opening brackets.
bool Parser::skip_value() {
    // `enclosing` is the innermost container, whose value is being read, and `open` holds the ones
    // around it, outermost first. In [1,{"a":2}] the 2 is read with enclosing = '{' and open =
    // "[". depth_ is not involved; nesting costs one byte a level.
    std::string open;
    char enclosing = 0;
    for (;;) {
        char c;
        if (!peek_non_blank(c)) {
            syntax_error_peek(Code::EofWhileParsingValue);
            return false;
        }
        char frame = 0;
        switch (c) {
            case 'n':
                ++index_;
                if (!parse_ident("ull")) return false;
                break;
            case 't':
                ++index_;
                if (!parse_ident("rue")) return false;
                break;
            case 'f':
                ++index_;
                if (!parse_ident("alse")) return false;
                break;
            case '-':
                ++index_;
                if (!ignore_integer()) return false;
                break;
            case '"':
                ++index_;
                if (!ignore_str()) return false;
                break;
            case '[':
            case '{':
                // The container that held this value moves to the stack, and the new one takes its
                // place through `frame`. At the top level there is none to move.
                if (enclosing) open += enclosing;
                enclosing = 0;
                ++index_;
                frame = c;
                break;
            default:
                if (is_digit(c)) {
                    if (!ignore_integer()) return false;
                    break;
                }
                syntax_error_peek(Code::ExpectedSomeValue);
                return false;
        }

        bool accept_comma;
        if (frame) {
            // Right after an opening bracket the container may close but may not start with a
            // comma.
            accept_comma = false;
        } else if (enclosing) {
            accept_comma = true;
            frame = enclosing;
            enclosing = 0;
        } else if (!open.empty()) {
            accept_comma = true;
            frame = open.back();
            open.pop_back();
        } else {
            return true;  // a scalar, or the last container closed
        }

        // Handles what follows a value. It repeats because one closing bracket can complete the
        // value of the container around it, as in "]]}".
        for (;;) {
            if (!peek_non_blank(c)) {
                syntax_error_peek(frame == '[' ? Code::EofWhileParsingList
                                               : Code::EofWhileParsingObject);
                return false;
            }
            // What comes after the comma is judged by the next step, so [1,] ends as "expected
            // value" and a brace after a comma as "key must be a string".
            if (c == ',' && accept_comma) {
                ++index_;
                break;
            }
            if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
                ++index_;
                // No container is left around this one, so the skipped value is complete. The
                // cursor stands behind its bracket.
                if (open.empty()) return true;
                frame = open.back();
                open.pop_back();
                accept_comma = true;
                continue;
            }
            // After a value only a comma or the matching bracket may come, so [1} is refused here
            // with "expected `,` or `]`".
            if (accept_comma) {
                syntax_error_peek(frame == '[' ? Code::ExpectedListCommaOrEnd
                                               : Code::ExpectedObjectCommaOrEnd);
                return false;
            }
            break;
        }

        // An object needs its key and colon consumed before the loop can treat the rest as a plain
        // value. An array goes straight on.
        if (frame == '{') {
            if (!peek_non_blank(c)) {
                syntax_error_peek(Code::EofWhileParsingObject);
                return false;
            }
            if (c != '"') {
                syntax_error_peek(Code::KeyMustBeAString);
                return false;
            }
            ++index_;
            if (!ignore_str()) return false;
            if (!peek_non_blank(c)) {
                syntax_error_peek(Code::EofWhileParsingObject);
                return false;
            }
            if (c != ':') {
                syntax_error_peek(Code::ExpectedColon);
                return false;
            }
            ++index_;
        }
        // The next round reads a value inside this container.
        enclosing = frame;
    }
}

}  // namespace kelmora::json::detail
