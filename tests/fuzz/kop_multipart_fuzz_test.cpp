// Random and mutated multipart bodies through the streaming reader: it must end, never crash,
// read well-formed bodies exactly, and give one result however the body is cut into chunks.
#include <gtest/gtest.h>

#include <random>

#include "fuzz_support.hpp"
#include "kop_multipart_support.hpp"

namespace kelmora::test {
namespace {

// Builds multipart bodies and compares several readings of each. Gen draws the raw material,
// disposition and well_formed assemble a body together with the Parsed value it must yield, and
// mutate damages a body, after which that value no longer applies. The test first parses without
// chunk sizes, checks this result against the expected one where it is known, and then uses it as
// the yardstick for three lists of chunk sizes and for a read that skips content. Stored seeds
// join in without an expected result.
struct SeedBody {
    std::string boundary;
    std::string data;
};

// The seed bodies of tests/corpus/kop_multipart_fuzz: a file's first line is the boundary, the
// rest is the body.
std::vector<SeedBody> seed_bodies() {
    std::vector<SeedBody> out;
    for (const auto& s : load_corpus("kop_multipart_fuzz")) {
        // Only the line feed is cut, so a carriage return before it would become part of the
        // boundary.
        const auto nl = s.bytes.find('\n');
        if (nl == std::string::npos) {
            ADD_FAILURE() << s.name << ": no boundary line";
            continue;
        }
        out.push_back({s.bytes.substr(0, nl), s.bytes.substr(nl + 1)});
    }
    return out;
}

class Gen : public test::FuzzRandom {
  public:
    using FuzzRandom::FuzzRandom;

    std::string boundary() {
        static constexpr std::string_view bchars =
            "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'()+_,-./:=?";
        // The length runs from 1 to 70, the longest boundary the multipart format allows; the
        // alphabet leaves out the space, which may not come last.
        std::string b(1 + below(chance(70) ? 20 : 70), ' ');
        for (auto& c : b) c = pick(bchars);
        return b;
    }

    // Content that mixes random bytes with pieces of line ends, dashes and the delimiter.
    std::string content(const std::string& boundary) {
        std::string out;
        std::size_t pieces = below(chance(20) ? 40 : 8);
        for (std::size_t i = 0; i < pieces; ++i) {
            switch (below(6)) {
                case 0:
                    out += bytes(below(chance(10) ? 2000 : 40));
                    break;
                case 1:
                    out += "\r\n";
                    break;
                case 2:
                    out += "--";
                    break;
                case 3:
                    // Stops at least one character short of the delimiter: with boundary "ab" the
                    // full text has 6 characters and at most 5 are kept.
                    out += ("\r\n--" + boundary).substr(0, below(boundary.size() + 4));
                    break;
                case 4:
                    // After a piece that ends in a line break this completes a real delimiter,
                    // which well_formed has to filter out.
                    out += "--" + boundary;
                    break;
                default:
                    out += text(20, "abc \r\n-\t");
                    break;
            }
        }
        return out;
    }
};

struct Body {
    std::string boundary;
    std::string data;
    Parsed expected;  // what a full read gives (well-formed bodies only)
};

constexpr std::string_view kNameChars = "abcdefghijklmnopqrstuvwxyz0123456789_-.";

// The header value and the file name the reader should report for it.
std::pair<std::string, std::optional<std::string>> disposition(Gen& g) {
    std::string name = g.text(8, kNameChars);
    std::string head = g.chance(90) ? "form-data; name=\"" + name + "\"" : "form-data";
    switch (g.below(7)) {
        case 0:
            return {head, std::nullopt};
        case 1: {
            std::string f = g.text(12, "abc.png jpg\"\\;=");
            std::string quoted;
            for (char c : f) {
                if (c == '"' || c == '\\') quoted += '\\';
                quoted += c;
            }
            return {head + "; filename=\"" + quoted + "\"", f};
        }
        case 2: {
            std::string f = g.text(12, "abcxyz.png");
            return {head + "; filename=" + f, f};
        }
        case 3: {
            std::string f = g.text(6, "ab.") + "\xe2\x82\xac" + ".png";
            std::string enc;
            static constexpr char hex[] = "0123456789ABCDEF";
            // Each byte is encoded, even plain letters, as two hex digits: the dot, 0x2E, becomes
            // %2E.
            for (unsigned char c : f) {
                enc += '%';
                enc += hex[c >> 4];
                enc += hex[c & 15];
            }
            // The extended parameter must win over the plain one although it comes second.
            std::string value = head + "; filename=\"plain.jpg\"; filename*=UTF-8''" + enc;
            return {value, f};
        }
        case 4: {
            std::string f = "caf\xc3\xa9" + g.text(4, "xyz") + ".jpg";
            return {head + "; filename=\"" + f + "\"", f};
        }
        case 5:
            // 0xC3 opens a two-byte UTF-8 sequence and the parenthesis cannot continue it, so no
            // file name is expected.
            return {head + "; filename=\"bad\xc3(.png\"", std::nullopt};
        default:
            // An empty name is still a name: the expected value is an empty string, not the
            // nullopt of a header without a filename.
            return {head + "; filename=\"\"", std::string()};
    }
}

Body well_formed(Gen& g) {
    Body b;
    b.boundary = g.boundary();
    const std::string delimiter = "\r\n--" + b.boundary;
    // A piece of content is usable when the delimiter first occurs right after it.
    auto clean = [&](const std::string& before, std::string s) {
        while ((before + s + delimiter).find(delimiter) != before.size() + s.size()) s.clear();
        // The search covers the line break before the text too. With boundary "ab" and text "--ab"
        // the delimiter is found at 0 instead of 2 + 4 = 6, so the text is emptied; an empty text
        // passes, which ends the loop.
        return s;
    };

    if (g.chance(30)) {
        // The line break passed in stands for the start of the body, where a delimiter needs no
        // line break before it.
        std::string preamble = clean("\r\n", g.content(b.boundary));
        if (!preamble.empty()) b.data += preamble + "\r\n";
    }
    std::size_t parts = g.below(5);
    for (std::size_t i = 0; i < parts; ++i) {
        b.data += "--" + b.boundary;
        if (g.chance(10)) b.data += g.text(3, " \t");
        b.data += "\r\n";
        ParsedPart p;
        if (g.chance(90)) {
            auto [value, filename] = disposition(g);
            std::string header = g.chance(20) ? "content-disposition" : "Content-Disposition";
            b.data += header + ":" + (g.chance(80) ? " " : "") + value + "\r\n";
            // The value is recorded without the optional space after the colon, and the header
            // name in the case it was written.
            p.headers.push_back({header, value});
            p.filename = filename;
        }
        if (g.chance(50)) {
            std::string type = g.chance(50) ? "image/png" : "application/octet-stream";
            b.data += "Content-Type: " + type + "\r\n";
            p.headers.push_back({"Content-Type", type});
        }
        b.data += "\r\n";
        std::string content = clean("\r\n", g.content(b.boundary));
        b.data += content + "\r\n";
        p.content = content;
        b.expected.parts.push_back(std::move(p));
    }
    b.data += "--" + b.boundary + "--";
    if (g.chance(50)) b.data += "\r\n";
    // This text is not filtered: whatever follows the closing delimiter must leave the expected
    // parts unchanged.
    if (g.chance(20)) b.data += g.content(b.boundary);
    if (parts == 0 && g.chance(30)) {
        // Drops a preamble or trailing text as well; the expected result already has no parts, so
        // it still holds.
        b.data = "--" + b.boundary + "--\r\n";  // nothing but the closing line
    }
    return b;
}

void mutate(Gen& g, std::string& s, const std::string& boundary) {
    std::size_t edits = 1 + g.below(4);
    for (std::size_t i = 0; i < edits; ++i) {
        // May equal s.size(), which erase, insert and resize accept; the overwrite below draws its
        // own index because it needs an existing byte.
        std::size_t at = g.below(s.size() + 1);
        switch (g.below(6)) {
            case 0:
                if (!s.empty()) s[g.below(s.size())] = static_cast<char>(g.rng()());
                break;
            case 1:
                s.erase(at, g.below(16));
                break;
            case 2:
                s.insert(at, g.bytes(g.below(8)));
                break;
            case 3:
                s.insert(at, g.chance(50) ? "\r\n--" + boundary : "\r\n");
                break;
            case 4:
                s.resize(at);
                break;
            default: {
                std::size_t len = g.below(32);
                if (at < s.size()) s.insert(g.below(s.size() + 1), s.substr(at, len));
                break;
            }
        }
    }
}

// The heads alone: a read that skips every part's content must meet the same parts and error.
Parsed heads(Parsed p) {
    for (auto& part : p.parts) part.content.reset();
    return p;
}

TEST(MultipartFuzz, RandomAndMutatedBodies) {
    const std::uint64_t seed = fuzz_seed(20240611);
    const int iterations = fuzz_iterations(5000);
    const std::vector<SeedBody> seeds = seed_bodies();
    ASSERT_FALSE(seeds.empty());
    Gen g(seed);
    std::size_t well_formed_read = 0, errors = 0;
    for (int it = 0; it < iterations; ++it) {
        // An iteration depends on the draws of those before it, so repeating a failure means
        // running from this seed up to that number.
        SCOPED_TRACE("seed " + std::to_string(seed) + ", iteration " + std::to_string(it));
        Body b;
        bool expected_known = false;  // b.expected is what a full read must give
        if (g.chance(20)) {
            // A stored seed, whose reading only the chunk checks below judge.
            const SeedBody& from = seeds[g.below(seeds.size())];
            b.boundary = from.boundary;
            b.data = from.data;
            if (g.chance(80)) mutate(g, b.data, b.boundary);
        } else {
            b = well_formed(g);
            expected_known = !g.chance(60);
            if (!expected_known) mutate(g, b.data, b.boundary);
        }

        const Parsed whole = parse(b.data, b.boundary);
        if (expected_known) {
            ASSERT_EQ(whole, b.expected);
            ++well_formed_read;
        }
        if (whole.error) ++errors;

        std::vector<std::vector<std::size_t>> chunkings = {{1}, {2 + g.below(63)}};
        std::vector<std::size_t> mixed;
        for (int k = 0; k < 7; ++k) mixed.push_back(1 + g.below(g.chance(50) ? 8 : 300));
        chunkings.push_back(mixed);
        for (const auto& sizes : chunkings) ASSERT_EQ(parse(b.data, b.boundary, sizes), whole);

        ASSERT_EQ(heads(parse(b.data, b.boundary, mixed, ReadMode::None)), heads(whole));
    }
    // The generator must reach both sides.
    EXPECT_GT(well_formed_read, 0u);
    EXPECT_GT(errors, 0u);
}

}  // namespace
}  // namespace kelmora::test
