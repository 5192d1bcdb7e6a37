// Strings in the body: escapes decoded, the result checked as UTF-8; skipped ones by form only.
#include <cstdint>
#include <string>

#include "core/text.hpp"
#include "json/reader_internal.hpp"

namespace kelmora::json::detail {

bool Parser::decode_hex_escape(std::uint16_t& out) {
    // A body that ends within the four digits is reported as cut off, and index_ is moved to its
    // end so the error points there.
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
        // Each digit shifts the earlier ones up four bits: 00e9 ends as 14 * 16 + 9 = 233.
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
    // A unit outside both surrogate ranges is a complete code point.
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

bool Parser::parse_escape(std::string& out) {
    if (eof()) {
        syntax_error(Code::EofWhileParsingString);
        return false;
    }
    // The backslash is already consumed. The byte after it is consumed before the choice is made,
    // so InvalidEscape names that byte.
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
    // Cleared first, so a caller may reuse one string for several keys. On failure it holds the
    // part decoded so far.
    out.clear();
    for (;;) {
        std::size_t start = index_;
        while (index_ < body_.size()) {
            // Unsigned, because as a signed char a byte from 0x80 up would be negative and pass
            // for a control character.
            auto c = static_cast<unsigned char>(body_[index_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++index_;
        }
        // Plain runs are copied whole; only quotes, backslashes and control bytes stop the scan.
        out.append(body_.substr(start, index_ - start));
        if (eof()) {
            syntax_error(Code::EofWhileParsingString);
            return false;
        }
        char c = body_[index_++];
        if (c == '"') {
            // Checked only once the string is complete, since raw multi-byte sequences are copied
            // unchecked. The error therefore names the closing quote.
            if (!valid_utf8(out)) {
                syntax_error(Code::InvalidUnicodeCodePoint);
                return false;
            }
            return true;
        }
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
            std::uint16_t ignored;
            return decode_hex_escape(ignored);
        }
        default:
            syntax_error(Code::InvalidEscape);
            return false;
    }
}

// Starts after the opening quote and scans as parse_str does, but stores nothing. Both must stop
// past the same closing quote, or the bytes that follow would be read as something else.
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

// A value other than a string, null included, is refused with its first byte unconsumed.
bool Parser::read_string(std::string& out) {
    char c;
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

}  // namespace kelmora::json::detail
