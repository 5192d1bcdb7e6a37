/*
 * Checks the text that the JSON writer produces for strings, integers and described records. The
 * write functions append to a string the caller owns, and to_json returns the text of a whole
 * record. Comparisons are byte for byte, so spacing, field order and the choice of escapes are all
 * part of what is tested.
 */
#include "json/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kelmora::json::writer_test {

struct Line {
    std::string uraian;
    std::int64_t volume = 0;
};
KELMORA_DESCRIBE(Line, (uraian, volume))

struct Transaksi {
    std::string no;
    std::int64_t ppn = 0;
    std::vector<Line> items;
};
KELMORA_DESCRIBE(Transaksi, (no, ppn, items))

namespace {

// Starts from an empty buffer, so the result is exactly what write_string appends, quotes
// included.
std::string str(std::string_view text) {
    std::string out;
    write_string(out, text);
    return out;
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControls) {
    struct Row {
        std::string text, json;
    };
    // The row that begins with a zero byte passes its length of 3, since a plain literal would end
    // there. The slash, byte 0x7f and UTF-8 text must come out unchanged.
    const std::vector<Row> rows = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir", R"("C:\\dir")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x0b\x1b", R"("\u000b\u001b")"},
        {"a/b</script>", R"("a/b</script>")"},
        {"\x7f", "\"\x7f\""},
        {"Rp 1.000 \xE2\x80\x94 sekolah \xF0\x9F\x93\x9A",
         "\"Rp 1.000 \xE2\x80\x94 sekolah \xF0\x9F\x93\x9A\""},
    };
    for (const auto& r : rows) EXPECT_EQ(str(r.text), r.json) << r.json;
}

// Long texts are scanned several bytes at a time: an escape at any place in a word, or next
// to non-ASCII bytes (which are written raw), must still be found.
TEST(JsonWriter, FindsEscapesAtEveryPlaceInALongText) {
    const std::vector<std::pair<char, std::string>> specials = {
        {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x1f', "\\u001f"}, {'\0', "\\u0000"}};
    // The second filler is not valid UTF-8 and must still pass through as it is.
    for (const std::string filler :
         {"abcdefghijklmnopqrs", "\x80\xff\x7f !#[]~\xc3\xa9\xe2\x80\x94xyz12"}) {
        for (const auto& [c, escaped] : specials) {
            for (std::size_t at = 0; at < filler.size(); ++at) {
                std::string text = filler;
                // Overwrites one byte, so the text keeps its length while the special moves
                // through every position.
                text[at] = c;
                const std::string want =
                    '"' + filler.substr(0, at) + escaped + filler.substr(at + 1) + '"';
                EXPECT_EQ(str(text), want) << "at " << at;
            }
        }
    }
}

TEST(JsonWriter, WritesIntegersInPlainDecimal) {
    std::string out;
    write_int(out, 0);
    out += ' ';
    write_int(out, -5);
    out += ' ';
    // The minimum has no positive counterpart in 64 bits, so negating it before writing would
    // overflow.
    write_int(out, std::numeric_limits<std::int64_t>::min());
    out += ' ';
    write_uint(out, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(out, "0 -5 -9223372036854775808 18446744073709551615");
}

TEST(JsonWriter, WritesRecordsCompactlyInDeclarationOrder) {
    Transaksi t{"N/1", -3, {{"a\"b", 2}, {"", 0}}};
    EXPECT_EQ(
        to_json(t),
        R"({"no":"N/1","ppn":-3,"items":[{"uraian":"a\"b","volume":2},{"uraian":"","volume":0}]})");
    // An empty list is still written as [], not left out.
    EXPECT_EQ(to_json(Transaksi{}), R"({"no":"","ppn":0,"items":[]})");
}

}  // namespace
}  // namespace kelmora::json::writer_test
