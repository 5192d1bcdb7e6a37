// How the body reader words its refusals and where it says they are.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "json/reader_internal.hpp"

namespace kelmora::json::detail {

namespace {

// Words the refusals of a body and works out where they happened. The failure methods end in
// record(), which joins the path in segments_, a message and a line and column into one text and
// keeps the first such text only, so a later report cannot hide the real cause. It reads body_ and
// the position it is given at that moment, so index_ and segments_ must still describe the failing
// place when it is called. fail_invalid_type_at_peek() moves index_ over the offending scalar
// first, and a syntax error met on the way is reported instead of the type mismatch.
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
    // The mask drops the plane and the lowest bit, so U+FFFE, U+FFFF and their counterparts in the
    // higher planes, such as U+1FFFE, match in one test.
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

void append_exponent(std::string& out, int e) {
    out += 'e' + std::to_string(e);
}

}  // namespace

// The number is used directly as an index, so the texts must stay in the order of the enumerators
// of Parser::Code, and a new code needs its text at the same place.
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

std::string quoted(std::string_view text) {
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
                // Both tests are needed: a combining mark such as U+0301 passes is_printable().
                if (is_grapheme_extend(cp) || !is_printable(cp)) {
                    append_hex_escape(out, cp);
                } else {
                    out.append(text.substr(i, n));
                }
        }
        i += n;
    }
    out += '"';
    return out;
}

// Takes the shortest round-trip digits from to_chars and places the decimal point itself, because
// the switch between positional and exponent form differs from the library's. The sign is written
// first and the rest works on the absolute value.
std::string format_float(double value) {
    std::string out;
    // signbit also sees the sign of negative zero, which a comparison with 0 would miss, so -0.0
    // is written "-0.0".
    if (std::signbit(value)) out += '-';
    value = std::fabs(value);
    if (value == 0) return out + "0.0";
    if (std::isinf(value)) return out + "inf";
    if (std::isnan(value)) return "NaN";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, r.ptr - buf);
    auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits += c;
    int exp10 = 0;
    std::string_view etext = sci.substr(epos + 1);
    // from_chars does not accept a leading plus sign, and the exponent of a value of 1 or more is
    // written with one, as in "1e+03".
    if (!etext.empty() && etext[0] == '+') etext.remove_prefix(1);
    std::from_chars(etext.data(), etext.data() + etext.size(), exp10);
    const int length = static_cast<int>(digits.size());
    const int kk = exp10 + 1;  // 10^(kk-1) <= value < 10^kk
    // k is the number of zeros missing between the last digit and the decimal point. For 1000 the
    // digits are "1", exp10 is 3, kk is 4 and k is 3, which gives "1000.0".
    const int k = kk - length;
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, kk);
        out += '.';
        out += digits.substr(kk);
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += digits;
        append_exponent(out, kk - 1);
    } else {
        out += digits[0];
        out += '.';
        out += digits.substr(1);
        append_exponent(out, kk - 1);
    }
    return out;
}

void Parser::record(ReadError::Kind kind, std::string_view message, std::size_t at) {
    if (!error_.reason.empty()) return;
    std::size_t line = 1, line_start = 0;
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
                // The steps key a, index 2, key b print as "a[2].b: ".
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

// For use after the offending byte has been consumed: index_ then already counts it.
void Parser::syntax_error(Code code) {
    record(ReadError::Kind::Syntax, code_text(static_cast<int>(code)), index_);
}

// For use while the offending byte is still unread: adding 1 names that byte. At the end of the
// body there is no such byte, and the cap keeps the place on the last one.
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

// Reads just the field of n that matches its kind. The flag changes the wording and not the error
// kind: "invalid value" for a right type out of range, "invalid type" for a wrong one.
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
            found = "floating point `" + format_float(n.f) + "`";
            break;
    }
    data_error(std::string(invalid_value ? "invalid value: " : "invalid type: ") + found +
               ", expected " + std::string(expected));
}

// Reads the value that does not fit far enough to describe it; arrays and objects are not
// entered.
void Parser::fail_invalid_type_at_peek(std::string_view expected) {
    // At the end of the body c becomes a zero byte, which matches no case and ends as the
    // "expected value" syntax error.
    char c = eof() ? '\0' : body_[index_];
    std::string found;
    switch (c) {
        case 'n':
            ++index_;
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
            // A malformed string has already recorded its own syntax error, so no type error is
            // built for it.
            if (!parse_str(text)) return;
            found = "string " + quoted(text);
            break;
        }
        // The bracket stays unread, so the column named is that of the byte before it.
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
            if (c == '-') ++index_;
            if (!parse_integer(c != '-', n)) return;
            fail_number(n, expected, false);
            return;
        }
    }
    data_error("invalid type: " + found + ", expected " + std::string(expected));
}

}  // namespace kelmora::json::detail
