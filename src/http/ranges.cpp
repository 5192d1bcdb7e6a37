/*
 * Turns a Range header value into a list of wanted ranges, then resolves one of them against a
 * concrete size. Parsing knows nothing of the size: it checks only syntax and order, and one bad
 * item discards the whole list. The second step clamps a range to the bytes that exist, or gives
 * nothing when none do.
 */
#include "http/ranges.hpp"

#include <algorithm>
#include <limits>

#include "core/text.hpp"

namespace kelmora::http {

namespace {

// Digits only; a value too large for 64 bits saturates (it can name no byte anyway).
std::optional<std::uint64_t> byte_position(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Dividing the limit avoids overflow in the test itself. With 1844674407370955161 so far,
        // a 5 still fits exactly and a 6 saturates; once saturated, the value stays there.
        v = v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10
                ? std::numeric_limits<std::uint64_t>::max()
                : v * 10 + digit;
    }
    return v;
}
}  // namespace

// "bytes=" and a comma-separated list of ranges; nothing when the value is not that.
std::optional<std::vector<ByteRange>> parse_range(std::string_view value) {
    value = trim_ows(value);
    const auto eq = value.find('=');
    if (eq == std::string_view::npos || !iequals(value.substr(0, eq), "bytes")) return std::nullopt;
    std::vector<ByteRange> ranges;
    std::string_view rest = value.substr(eq + 1);
    while (true) {
        const auto comma = rest.find(',');
        const std::string_view item = trim_ows(rest.substr(0, comma));
        // Blank items are skipped, so "0-1,,5-" gives two ranges, while a list of nothing else
        // fails the check after the loop.
        if (!item.empty()) {
            const auto dash = item.find('-');
            if (dash == std::string_view::npos) return std::nullopt;
            const std::string_view a = item.substr(0, dash), b = item.substr(dash + 1);
            ByteRange wanted;
            if (a.empty()) {
                wanted.last = byte_position(b);
                if (!wanted.last) return std::nullopt;
            } else {
                wanted.first = byte_position(a);
                if (!wanted.first) return std::nullopt;
                if (!b.empty()) {
                    wanted.last = byte_position(b);
                    if (!wanted.last || *wanted.last < *wanted.first) return std::nullopt;
                }
            }
            ranges.push_back(wanted);
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (ranges.empty()) return std::nullopt;
    return ranges;
}

std::optional<ByteSpan> satisfy(const ByteRange& wanted, std::uint64_t size) {
    // Without a first position, `last` must be set, as parse_range ensures.
    if (!wanted.first) {
        if (*wanted.last == 0 || size == 0) return std::nullopt;
        // A suffix longer than the file means all of it: of 1000 bytes, 300 gives {700, 300} and
        // 5000 gives {0, 1000}.
        const std::uint64_t n = std::min(*wanted.last, size);
        return ByteSpan{size - n, n};
    }
    if (*wanted.first >= size) return std::nullopt;
    // `size` is above zero here, so size - 1 cannot wrap. For 900-5000 of 1000 bytes, `last`
    // becomes 999 and the count 100.
    const std::uint64_t last = wanted.last ? std::min(*wanted.last, size - 1) : size - 1;
    return ByteSpan{*wanted.first, last - *wanted.first + 1};
}

}  // namespace kelmora::http
