#pragma once
// Byte ranges of a file answer: the Range header's "bytes=" list and what a file of a given
// size can give of each range.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kelmora::http {

struct ByteRange {
    std::optional<std::uint64_t> first;  // absent: a suffix range of `last` bytes
    std::optional<std::uint64_t> last;
};

// "bytes=" and a comma-separated list of ranges; nothing when the value is not that.
std::optional<std::vector<ByteRange>> parse_range(std::string_view value);

struct ByteSpan {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};

// The bytes of a file of `size` that `wanted` names; nothing when it names none of them.
std::optional<ByteSpan> satisfy(const ByteRange& wanted, std::uint64_t size);

}  // namespace kelmora::http
