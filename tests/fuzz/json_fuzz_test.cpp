// Bounded random testing of the body reader: seed bodies are mutated at random and read as
// several types. The reader must never crash, every refusal must carry a reason with its
// position, and every accepted value must survive writing and reading again.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "json/json_reader_impl.hpp"
#include "json/json_writer.hpp"

namespace kelmora::json::fuzz_test {

// Damages stored JSON bodies at random and puts each one through read<T> for three targets:
// Transaksi with its nested Line items, Single with one string, and Node, which contains itself.
// The test takes the seeds in turn, mutate edits a copy, and check_one judges the outcome for one
// type. An accepted value is written and read again, while a refusal has its position parsed by
// position_suffix and held against the body. One generator drives the edits, so its seed and the
// corpus decide the run.
struct Line {
    std::string uraian;
    std::int64_t volume = 0;
    // Unsigned, while volume is signed: 9223372036854775808 fits here but is one above what volume
    // can hold.
    std::uint64_t total = 0;
};
KELMORA_DESCRIBE(Line, (uraian, volume, total))

struct Transaksi {
    std::string no;
    std::int64_t ppn = 0;
    std::vector<Line> items;
};
KELMORA_DESCRIBE(Transaksi, (no, ppn, items))

struct Single {
    std::string nama;
};
KELMORA_DESCRIBE(Single, (nama))

struct Node {
    // std::vector accepts the still incomplete Node as its element type, which lets the type nest
    // to any depth.
    std::vector<Node> children;
};
KELMORA_DESCRIBE(Node, (children))

namespace {

// The seed bodies, from tests/corpus/json_fuzz.
const std::vector<std::string>& seeds() {
    static const std::vector<std::string> loaded = test::load_corpus_bytes("json_fuzz");
    return loaded;
}

const std::vector<std::string> kTokens = {
    "{",
    "}",
    "[",
    "]",
    ",",
    ":",
    "\"",
    "\\",
    "\\u",
    "\\ud800",
    "\\udc00",
    "null",
    "true",
    "-",
    "0",
    "-0",
    "1.5",
    "1e999",
    "18446744073709551616",
    "9223372036854775808",
    "\n",
    " ",
    "\"no\"",
    "\"items\"",
    "\"children\"",
    "\x01",
    "\xFF",
    "\xC3\xA9",
    "e",
    ".",
};

// Reads the " at line L column C" ending of a reason; false when it is missing or malformed.
// Keys in the path prefix are printed as decoded, so what comes before may hold any byte.
bool position_suffix(const std::string& reason, std::size_t& line, std::size_t& column) {
    // The last match is taken because a key printed earlier may itself contain this text.
    auto at = reason.rfind(" at line ");
    if (at == 0 || at == std::string::npos) return false;
    const char* p = reason.c_str() + at + 9;
    const char* end = reason.c_str() + reason.size();
    auto number = [&](std::size_t& out) {
        auto r = std::from_chars(p, end, out);
        if (r.ec != std::errc() || r.ptr == p) return false;
        p = r.ptr;
        return true;
    };
    if (!number(line)) return false;
    std::string_view mid(" column ");
    // substr clips to what is left, so a reason that stops early compares unequal instead of
    // throwing.
    if (std::string_view(p, end - p).substr(0, mid.size()) != mid) return false;
    p += mid.size();
    return number(column) && p == end;
}

std::string mutate(std::string body, std::mt19937_64& rng) {
    // Both ends are included, so draws of an index pass size() - 1, and pick(body.size()) may give
    // the position just past the last byte.
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n)(rng);
    };
    int rounds = 1 + static_cast<int>(pick(3));
    for (int r = 0; r < rounds; ++r) {
        std::size_t at = pick(body.size());
        switch (pick(5)) {
            case 0:
                if (at < body.size()) body[at] = static_cast<char>(pick(255));
                break;
            case 1:
                body.insert(at, kTokens[pick(kTokens.size() - 1)]);
                break;
            case 2:
                body.erase(at, pick(8));
                break;
            case 3:
                body.insert(at, body.substr(at, pick(16)));
                break;
            case 4:
                body.resize(at);
                break;
            default:
                body.insert(at, seeds()[pick(seeds().size() - 1)].substr(0, pick(40)));
                break;
        }
    }
    return body;
}

template <class T>
void check_one(const std::string& body) {
    auto r = read<T>(body);
    if (r.ok()) {
        std::string written = to_json(r.value());
        auto again = read<T>(written);
        ASSERT_TRUE(again.ok()) << "body: " << body << "\nwritten: " << written;
        // Comparing the written texts needs no equality operator on T.
        ASSERT_EQ(to_json(again.value()), written);
        return;
    }
    const ReadError& e = r.error();
    ASSERT_TRUE(e.kind == ReadError::Kind::Syntax || e.kind == ReadError::Kind::Data);
    std::size_t line = 0, column = 0;
    ASSERT_TRUE(position_suffix(e.reason, line, column)) << "body: " << body << "\n" << e.reason;
    ASSERT_GE(line, 1u);
    ASSERT_LE(line, 1 + static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')));
    ASSERT_LE(column, body.size());
}

TEST(JsonFuzz, MutatedBodiesAreReadOrRefusedWithAPosition) {
    std::mt19937_64 rng(test::fuzz_seed(0x6b656c6d6f7261));
    const int n = test::fuzz_iterations(20000);
    // An empty corpus would make the modulo below divide by zero and size() - 1 in mutate wrap
    // around.
    ASSERT_FALSE(seeds().empty());
    for (int i = 0; i < n; ++i) {
        const std::string& seed = seeds()[i % seeds().size()];
        std::string body = mutate(seed, rng);
        SCOPED_TRACE("iteration " + std::to_string(i));
        check_one<Transaksi>(body);
        check_one<Single>(body);
        check_one<Node>(body);
        // A failed ASSERT leaves only check_one, so the loop has to ask and stop itself.
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace kelmora::json::fuzz_test
