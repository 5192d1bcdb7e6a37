/*
 * Converts between seconds since 1970 and HTTP date text. Each of the three parsers checks length
 * and separators first, then reads numbers at fixed offsets, and hands the fields to unix_time,
 * which refuses impossible calendar dates. Failure travels as -1 from digits, 0 from month_number
 * and nullopt from the rest, so each parser tests all its fields before doing arithmetic with
 * them.
 */
#include "http/dates.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace kelmora::http {

namespace {

// Sunday comes first because format_http_date indexes this table with tm_wday, where 0 is Sunday.
constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// Calendar order matters twice: tm_mon indexes the table from 0, and month_number turns a position
// into 1 to 12.
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool one_of(std::string_view s, const auto& names) {
    return std::find(names.begin(), names.end(), s) != names.end();
}

int month_number(std::string_view s) {
    for (std::size_t i = 0; i < kMonthNames.size(); ++i) {
        if (kMonthNames[i] == s) return static_cast<int>(i) + 1;
    }
    // No month has number 0, so callers use it as the failure mark.
    return 0;
}

// Digits at [pos, pos + n); -1 when any is not a digit.
int digits(std::string_view s, std::size_t pos, std::size_t n) {
    // A range running past the end counts as a failure too, so no character is read outside the
    // text.
    if (pos + n > s.size()) return -1;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// "hh:mm:ss" at pos.
std::optional<int> time_of_day(std::string_view s, std::size_t pos) {
    // The length test must come first, since the separator tests index up to pos + 5.
    if (pos + 8 > s.size() || s[pos + 2] != ':' || s[pos + 5] != ':') return std::nullopt;
    const int h = digits(s, pos, 2), m = digits(s, pos + 3, 2), sec = digits(s, pos + 6, 2);
    // Second 60 is let through for leap seconds: 23:59:60 gives 86400, which unix_time carries
    // into the next day.
    if (h < 0 || m < 0 || sec < 0 || h > 23 || m > 59 || sec > 60) return std::nullopt;
    return h * 3600 + m * 60 + sec;
}

std::optional<std::int64_t> unix_time(int y, int mon, int d, int seconds_of_day) {
    using namespace std::chrono;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mon)},
                             day{static_cast<unsigned>(d)}};
    // Catches days the month does not have, such as 31 Feb, and day 0, which the digit checks let
    // through.
    if (!ymd.ok()) return std::nullopt;
    // Widened to 64 bits before multiplying. 6 Nov 1994 is day 9075, and 08:49:37 is second 31777,
    // giving 784111777.
    return std::int64_t{sys_days{ymd}.time_since_epoch().count()} * 86400 + seconds_of_day;
}

// IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
std::optional<std::int64_t> parse_imf_fixdate(std::string_view s) {
    // Once the size is known to be 29, all the fixed offsets below are in range. The weekday must
    // be a known name but is not compared with the date.
    if (s.size() != 29 || !one_of(s.substr(0, 3), kDayNames) || s.substr(3, 2) != ", " ||
        s[7] != ' ' || s[11] != ' ' || s[16] != ' ' || s.substr(25) != " GMT")
        return std::nullopt;
    const int d = digits(s, 5, 2), mon = month_number(s.substr(8, 3)), y = digits(s, 12, 4);
    const auto t = time_of_day(s, 17);
    if (d < 0 || mon == 0 || y < 0 || !t) return std::nullopt;
    return unix_time(y, mon, d, *t);
}

// Obsolete RFC 850 form: "Sunday, 06-Nov-94 08:49:37 GMT".
std::optional<std::int64_t> parse_rfc850(std::string_view s) {
    const auto comma = s.find(", ");
    if (comma == std::string_view::npos || !one_of(s.substr(0, comma), kLongDayNames))
        return std::nullopt;
    // Long weekday names differ in length, so the name is cut off to leave 22 characters with
    // fixed offsets.
    s.remove_prefix(comma + 2);
    if (s.size() != 22 || s[2] != '-' || s[6] != '-' || s[9] != ' ' || s.substr(18) != " GMT")
        return std::nullopt;
    const int d = digits(s, 0, 2), mon = month_number(s.substr(3, 3)), yy = digits(s, 7, 2);
    const auto t = time_of_day(s, 10);
    if (d < 0 || mon == 0 || yy < 0 || !t) return std::nullopt;
    // A two-digit year more than 50 years ahead means the past century.
    const auto now = std::chrono::year_month_day{
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    const int this_year = static_cast<int>(now.year());
    int y = this_year - this_year % 100 + yy;
    // In 2025, "94" first becomes 2094, which is past 2075 and so drops to 1994, while "30" stays
    // 2030.
    if (y > this_year + 50) y -= 100;
    return unix_time(y, mon, d, *t);
}

// asctime form: "Sun Nov  6 08:49:37 1994".
std::optional<std::int64_t> parse_asctime(std::string_view s) {
    if (s.size() != 24 || !one_of(s.substr(0, 3), kDayNames) || s[3] != ' ' || s[7] != ' ' ||
        s[10] != ' ' || s[19] != ' ')
        return std::nullopt;
    const int mon = month_number(s.substr(4, 3));
    // A day below 10 is padded with a blank instead of a zero, so only its second column is read.
    const int d = s[8] == ' ' ? digits(s, 9, 1) : digits(s, 8, 2);
    const int y = digits(s, 20, 4);
    const auto t = time_of_day(s, 11);
    if (mon == 0 || d < 0 || y < 0 || !t) return std::nullopt;
    return unix_time(y, mon, d, *t);
}

}  // namespace

std::string format_http_date(std::int64_t unix_seconds) {
    const auto t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    // A time whose year does not fit in tm gives an empty string.
    if (!::gmtime_r(&t, &tm)) return {};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.3s, %02d %.3s %04d %02d:%02d:%02d GMT",
                  kDayNames[static_cast<std::size_t>(tm.tm_wday)].data(), tm.tm_mday,
                  kMonthNames[static_cast<std::size_t>(tm.tm_mon)].data(), tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
    // The lengths never overlap (29, at least 30, and 24 characters), so a text can match one form
    // at most and the order of attempts does not change the result.
    if (auto t = parse_imf_fixdate(text)) return t;
    if (auto t = parse_rfc850(text)) return t;
    return parse_asctime(text);
}

}  // namespace kelmora::http
