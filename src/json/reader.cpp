// The lexer and parser core of the strict body reader.
//
// Positions: a refusal names the line (from 1) and the column of the last byte consumed
// (0 at the start of a line). Syntax errors found by looking one byte ahead name that byte's
// column instead. Shape errors name the place where reading of the offending value stopped.
#include <string>
#include <string_view>

#include "json/reader_internal.hpp"

namespace kelmora::json::detail {

// On true, index_ stands on the byte returned in c, still unconsumed. On false the body is used up
// and c must not be relied on: it may hold a blank or never have been set.
bool Parser::peek_non_blank(char& c) {
    while (index_ < body_.size()) {
        c = body_[index_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
        ++index_;
    }
    return false;
}

// Runs after the first letter was consumed, so rest is "ull" for null. The byte that differs is
// consumed too, which makes the error name its column.
bool Parser::parse_ident(std::string_view rest) {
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

bool Parser::enter() {
    // depth_ counts down the levels still allowed, so reaching zero refuses the container. Each
    // successful enter needs one matching ++depth_, done by close_object, close_array or
    // end_struct_array.
    if (--depth_ == 0) {
        syntax_error_peek(Code::RecursionLimitExceeded);
        return false;
    }
    return true;
}

Parser::Open Parser::open_struct(std::string_view type_name) {
    char c;
    if (!peek_non_blank(c)) {
        syntax_error_peek(Code::EofWhileParsingValue);
        return Open::Failed;
    }
    // An array is accepted as well, for a struct written as its fields in order; that form ends
    // with end_struct_array instead of close_object. The level is taken before the bracket is
    // consumed, so a refusal for depth names the bracket.
    if (c == '{' || c == '[') {
        if (!enter()) return Open::Failed;
        ++index_;
        return c == '{' ? Open::Object : Open::Array;
    }
    fail_invalid_type_at_peek("struct " + std::string(type_name));
    return Open::Failed;
}

Parser::Step Parser::next_key(bool& first, std::string& key) {
    char c;
    if (!peek_non_blank(c)) {
        syntax_error_peek(Code::EofWhileParsingObject);
        return Step::Failed;
    }
    // The brace stays unconsumed for close_object or fail_missing_field to step over.
    if (c == '}') return Step::End;
    // A comma before the first key is not consumed here; it falls through to the quote test and
    // fails as KeyMustBeAString.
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
    // A brace can only show up here after a consumed comma, as in {"a":1,}; one without a comma
    // already returned End.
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
    if (peek_non_blank(c) && c == '}') ++index_;
    data_error("duplicate field `" + std::string(name) + "`");
}

void Parser::fail_invalid_length(std::size_t given, std::string_view type_name,
                                 std::size_t fields) {
    ++index_;  // the array ends here; the place named is its closing bracket
    data_error("invalid length " + std::to_string(given) + ", expected struct " +
               std::string(type_name) + " with " + std::to_string(fields) +
               (fields == 1 ? " element" : " elements"));
}

// Called once the last field has been read from the array form; only the closing bracket may
// follow.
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
        // The look past the comma moves index_, so the error names the byte after it. For a struct
        // of one field, [1,] gives TrailingComma and [1,2] gives TrailingCharacters.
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
    if (!enter()) return false;
    ++index_;
    return true;
}

void Parser::close_array() {
    ++index_;  // ']', already seen
    ++depth_;
}

// On Item, index_ stands on the element's first byte; on End, the bracket waits for close_array.
// The caller starts with first = true and passes the same variable for the whole array.
Parser::Step Parser::next_element(bool& first) {
    char c;
    if (!peek_non_blank(c)) {
        syntax_error_peek(Code::EofWhileParsingList);
        return Step::Failed;
    }
    if (c == ']') return Step::End;
    // A leading comma passes as an Item, which leaves the element's own reader to meet it.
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
    if (c == ']') {
        syntax_error_peek(Code::TrailingComma);
        return Step::Failed;
    }
    return Step::Item;
}

// Any well-formed value at any depth, without recursion: open containers are kept on a
// stack of their opening brackets.
bool Parser::skip_value() {
    // The innermost open container sits in enclosing and the outer ones in open, one byte each. In
    // [1,{"a":2}] reading { moves [ into open. After the 2, } closes the object and [ comes back
    // as frame; ] then finds open empty and the skip is done.
    std::string open;
    char enclosing = 0;
    for (;;) {
        char c;
        if (!peek_non_blank(c)) {
            syntax_error_peek(Code::EofWhileParsingValue);
            return false;
        }
        // Nonzero after the switch only if this round opened a container. Such a container may
        // close at once, but a comma may not come yet.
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
                // ignore_integer starts on the first digit, so the sign is consumed here, while
                // the default branch leaves its digit in place.
                ++index_;
                if (!ignore_integer()) return false;
                break;
            case '"':
                ++index_;
                if (!ignore_str()) return false;
                break;
            case '[':
            case '{':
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

        // Closes as many containers as end here, so ]]} needs no further round of the outer loop.
        // A comma, or the first byte inside a new container, leaves the loop with frame as the
        // container to go on in.
        for (;;) {
            if (!peek_non_blank(c)) {
                syntax_error_peek(frame == '[' ? Code::EofWhileParsingList
                                               : Code::EofWhileParsingObject);
                return false;
            }
            if (c == ',' && accept_comma) {
                // A trailing comma has no code of its own in skipped values: [1,] fails on the
                // next round as ExpectedSomeValue, {"a":1,} below as KeyMustBeAString.
                ++index_;
                break;
            }
            if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
                ++index_;
                if (open.empty()) return true;
                frame = open.back();
                open.pop_back();
                // The parent has just received a complete value, so a comma is now allowed in it.
                accept_comma = true;
                continue;
            }
            if (accept_comma) {
                syntax_error_peek(frame == '[' ? Code::ExpectedListCommaOrEnd
                                               : Code::ExpectedObjectCommaOrEnd);
                return false;
            }
            break;
        }

        // The key and colon of a member are consumed here, so the next round starts where a value
        // is due.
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
        enclosing = frame;
    }
}

}  // namespace kelmora::json::detail
