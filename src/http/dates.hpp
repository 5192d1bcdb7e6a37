#pragma once
// HTTP-date text (IMF-fixdate, GMT) for seconds since 1970, and back; parsing also takes the
// two obsolete forms and gives nothing for anything else.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora::http {

std::string format_http_date(std::int64_t unix_seconds);
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace kelmora::http
