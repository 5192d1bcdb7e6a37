#pragma once
#include <string_view>

namespace kelmora::json {

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view bytes);

}  // namespace kelmora::json
