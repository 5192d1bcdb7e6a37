#pragma once
// Small text helpers shared by the request, database-URL and file-name readers.
#include <string>
#include <string_view>

namespace kelmora::json {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view bytes);

// The value of one hexadecimal digit, or -1.
int hex_value(char c);

// "%HH" becomes its byte; a "%" that does not start such a triple stays as it is.
std::string percent_decode(std::string_view text);

// ASCII letter case ignored, as for HTTP header names and tokens.
bool iequals(std::string_view a, std::string_view b);

}  // namespace kelmora::json
