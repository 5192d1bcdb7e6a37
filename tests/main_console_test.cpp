// The operator's console: what client text may reach it.
#include <gtest/gtest.h>

#include <string>

#include "main/console.hpp"

namespace kelmora {
namespace {

TEST(MainConsole, ClientTextIsPrintableOnOneLine) {
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"", ""},
        {"Kertas A4 \"biru\" \\x1b 100%", "Kertas A4 \"biru\" \\x1b 100%"},
        {"\u00e9 \u65e5\u672c \U0001F600 \u00a0\u2028",
         "\u00e9 \u65e5\u672c \U0001F600 \u00a0\u2028"},
        {"\x1b]0;X\x07\x1b[2J\r\nstop", "\\x1b]0;X\\x07\\x1b[2J\\x0d\\x0astop"},
        {std::string("a\0b\x1f\x7f", 5), "a\\x00b\\x1f\\x7f"},
        {"\u0080\u0085\u009b\u009f", "\\u0080\\u0085\\u009b\\u009f"},
        // Not UTF-8: a lone continuation byte, a truncated sequence, an overlong form, a
        // surrogate, a value above U+10FFFF, a byte that never starts a sequence.
        {"x\x85y", "x\\x85y"},
        {"\xe6\x97", "\\xe6\\x97"},
        {"\xc0\x8a", "\\xc0\\x8a"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\xff\xc2", "\\xff\\xc2"},
    };
    for (const auto& c : cases) EXPECT_EQ(console_safe(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace kelmora
