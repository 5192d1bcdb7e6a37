// Numbers in the body: whole numbers exactly, others as doubles; skipped ones by form only.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "json/reader_internal.hpp"

namespace kelmora::json::detail {

namespace {

// Would a * 10 + b exceed max?
template <class U>
bool overflows(U a, U b, U max) {
    // The test is split so that nothing in it can overflow. For 64 bits max / 10 is
    // 1844674407370955161 and max % 10 is 5, so appending 5 to that number still fits and
    // appending 6 does not.
    return a >= max / 10 && (a > max / 10 || b > max % 10);
}

// Entry i holds 10^i, up to 1e308, the largest power of ten a double can hold. The table is filled
// on the first call from decimal text, so each entry is the nearest double rather than the product
// of repeated rounding.
const std::array<double, 309>& powers_of_ten() {
    static const auto table = [] {
        std::array<double, 309> t{};
        for (int i = 0; i < 309; ++i) {
            std::string s = "1e" + std::to_string(i);
            std::from_chars(s.data(), s.data() + s.size(), t[i]);
        }
        return t;
    }();
    return table;
}

}  // namespace

// Expects index_ on the first digit, with a minus sign already consumed and passed as positive =
// false. The sign is only carried along and is applied once the kind of the result is settled.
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
        // The digit that does not fit is left unconsumed, so parse_long_integer counts it as its
        // first dropped digit.
        if (overflows(significand, digit, max))
            return parse_long_integer(positive, significand, out);
        ++index_;
        significand = significand * 10 + digit;
    }
    return parse_number_tail(positive, significand, out);
}

// Starts just past the whole digits. "12" becomes U64, "-12" becomes I64, and "12.5" or "12e1"
// goes on as a double. The '\0' put in for the end of input matches none of the tests.
bool Parser::parse_number_tail(bool positive, std::uint64_t significand, Number& out) {
    char c = eof() ? '\0' : body_[index_];
    if (c == '.') return parse_decimal(positive, significand, 0, out);
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, 0, out);
    if (positive) {
        out.kind = Number::Kind::U64;
        out.u = significand;
        return true;
    }
    // Subtracting in unsigned arithmetic wraps instead of overflowing. 5 gives -5, and 2^63 gives
    // the smallest i64, still negative and so kept. 2^63 + 1 wraps round to a positive number,
    // which sends the value to the double branch.
    auto neg = static_cast<std::int64_t>(std::uint64_t{0} - significand);
    if (neg >= 0) {  // -0, or below the smallest i64
        out.kind = Number::Kind::F64;
        out.f = -static_cast<double>(significand);
    } else {
        out.kind = Number::Kind::I64;
        out.i = neg;
    }
    return true;
}

// Digits beyond what a u64 holds only scale the value.
bool Parser::parse_long_integer(bool positive, std::uint64_t significand, Number& out) {
    // Counts the dropped digits as a power of ten: 18446744073709551616 keeps 1844674407370955161
    // with exponent 1.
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
    // Goes down by one for each digit kept: 1.25 leaves significand 125 and exponent_after -2,
    // that is 125 / 10^2.
    int exponent_after = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    while (!eof() && is_digit(body_[index_])) {
        auto digit = static_cast<std::uint64_t>(body_[index_] - '0');
        // This path needs no check for a missing digit, since the digit that did not fit is itself
        // one.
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
    if (exponent_after == 0) {
        syntax_error_peek(eof() ? Code::EofWhileParsingValue : Code::InvalidNumber);
        return false;
    }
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
    char next = body_[index_++];
    if (!is_digit(next)) {
        syntax_error(Code::InvalidNumber);
        return false;
    }
    int exp = next - '0';
    constexpr int max = std::numeric_limits<int>::max();
    while (!eof() && is_digit(body_[index_])) {
        int digit = body_[index_++] - '0';
        // The digit is already consumed, so only the rest has to be skipped. An exponent too large
        // for int settles the result without arithmetic: infinity for 1e99999999999, zero for
        // 1e-99999999999 and for 0e99999999999.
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
    // Widened first, because the sum or difference may not fit an int. For 1.5e3 it is -1 + 3 = 2,
    // giving 15 * 100.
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
        // Taken as long long because negating the smallest int would overflow.
        long long magnitude = exponent < 0 ? -static_cast<long long>(exponent) : exponent;
        if (magnitude < static_cast<long long>(pow10.size())) {
            if (exponent >= 0) {
                f *= pow10[magnitude];
            } else {
                // Negative exponents divide, because 10 is exact as a double and 0.1 is not: 15 /
                // 10 gives exactly 1.5.
                f /= pow10[magnitude];
            }
            break;
        }
        // Zero stays zero at any scale. This also ends the loop for tiny values once repeated
        // division has reached zero.
        if (f == 0) break;
        if (exponent >= 0) {
            f = std::numeric_limits<double>::infinity();
            break;
        }
        // 1e-320 is out of the table's reach, so it takes two steps: 1 / 1e308, then exponent -12
        // and a division by 1e12.
        f /= 1e308;
        exponent += 308;
    }
    out.kind = Number::Kind::F64;
    out.f = positive ? f : -f;
    return true;
}

// Skipped numbers are checked for their form only, never for their range.
bool Parser::ignore_integer() {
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

// Takes fractions and exponents too, and leaves the resulting kind for read_i64 or read_u64 to
// judge. A byte that cannot start a number is refused unconsumed, with what naming the expected
// type.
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

// "5" arrives as U64 and needs the range check, "-5" arrives as I64 and needs none.
// -9223372036854775809 is already F64 by now, so it is refused as a float, and so is 1.0.
bool Parser::read_i64(std::int64_t& out) {
    Number n;
    if (!read_integer(n, "i64")) return false;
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

// "-1" arrives as I64 and is refused as an invalid value; "-0" arrives as F64 and is refused as an
// invalid type.
bool Parser::read_u64(std::uint64_t& out) {
    Number n;
    if (!read_integer(n, "u64")) return false;
    if (n.kind == Number::Kind::U64) {
        out = n.u;
        return true;
    }
    fail_number(n, "u64", n.kind == Number::Kind::I64);
    return false;
}

}  // namespace kelmora::json::detail
