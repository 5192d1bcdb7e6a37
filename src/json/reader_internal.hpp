#pragma once
// What the parts of the body reader share: the syntax error codes, and how a refusal shows a
// text or a floating-point value.
#include <string>
#include <string_view>

#include "json/json_reader_impl.hpp"

namespace kelmora::json::detail {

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

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The words of a syntax error code.
std::string_view code_text(int code);

// A text between double quotes, escaped the way clients' error parsers expect.
std::string quoted(std::string_view text);

// Shortest text that reads back as the same double, with at least one fractional digit in
// positional form ("1.0", "1000.0", "0.001") and an exponent for very large or small values
// ("1e16", "1.5e-7"); "inf" and "-inf" beyond a double's range.
std::string format_float(double value);

}  // namespace kelmora::json::detail
