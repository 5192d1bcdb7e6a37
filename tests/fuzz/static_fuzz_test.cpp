// Random and mutated request paths against the path resolver and the front end: nothing may
// name or send a file outside the root.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "http/static_files.hpp"
#include "static_support.hpp"

namespace kelmora::test {
namespace {

namespace fs = std::filesystem;

// Sends awkward request paths to http::resolve_static_path and to serve, over a temporary tree
// that has secret.txt just outside the root. Paths are either glued together by random_path from
// kPieces, which spell dots, slashes and backslashes both plainly and percent-encoded, or are
// corpus entries edited by mutate. The first test checks the path the resolver returns, with
// lexically_below, canonically_below and a look at its components. The second adds a link that
// leads out of the root and checks the response body instead.
constexpr std::array<std::string_view, 34> kPieces = {
    "/",          "/",          "//",  ".",        "..",     "%2e", "%2E",    "%2e%2e", "%2f",
    "%2F",        "%5c",        "%5C", "\\",       "%00",    "%ff", "%c0%ae", "%c0%af", "%e0%80%ae",
    "C:",         "c%3a",       "%3A", "%",        "%%",     "%2",  "%252e",  "a",      "sub",
    "index.html", "secret.txt", "up",  "\xc3\xa9", "%C3%A9", "~",   "?",
};

std::string random_path(std::mt19937& rng) {
    std::uniform_int_distribution<int> count(0, 12), piece(0, kPieces.size() - 1);
    std::string s = rng() % 8 ? "/" : "";
    for (int n = count(rng); n > 0; --n) s += kPieces[static_cast<std::size_t>(piece(rng))];
    return s;
}

std::string mutate(std::string s, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
        // Can be the end of the string, where an insertion appends and the other two edits do
        // nothing.
        const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 4) {
            case 0:
                s.insert(at, 1, static_cast<char>(byte(rng)));
                break;
            case 1:
                if (at < s.size()) s.erase(at, 1);
                break;
            case 2:
                if (at < s.size()) s[at] = static_cast<char>(byte(rng));
                break;
            default:
                s.insert(at, kPieces[rng() % kPieces.size()]);
                break;
        }
    }
    return s;
}

bool lexically_below(const fs::path& p, const fs::path& root) {
    const fs::path rel = p.lexically_normal().lexically_relative(root.lexically_normal());
    // A path outside starts with "..": /t/public/secret.txt against /t/public/dist gives
    // ../secret.txt. An empty result means that no relative path exists. Only a whole component
    // counts, so a name like "..a" passes.
    return !rel.empty() && *rel.begin() != "..";
}

bool canonically_below(const fs::path& p, const fs::path& root) {
    std::error_code ec1, ec2;
    // Follows symbolic links in the part that exists and accepts a missing tail. The root is
    // resolved too, since the temporary directory may itself lie behind a link.
    const fs::path real = fs::weakly_canonical(p, ec1);
    const fs::path real_root = fs::weakly_canonical(root, ec2);
    // A path that cannot be resolved counts as outside.
    if (ec1 || ec2) return false;
    const fs::path rel = real.lexically_relative(real_root);
    return !rel.empty() && *rel.begin() != "..";
}

TEST(StaticFuzz, ResolverNeverLeavesTheRoot) {
    TempDir tmp;
    const fs::path root = tmp.path() / "public" / "dist";
    write_file(root / "index.html", "home");
    write_file(root / "sub" / "index.html", "sub");
    write_file(tmp.path() / "public" / "secret.txt", "TOP SECRET");

    std::mt19937 rng(static_cast<std::uint32_t>(fuzz_seed(20240611)));
    // Grows with the inputs tried, so later mutations build on earlier ones.
    std::vector<std::string> corpus = load_corpus_bytes("static_fuzz");
    ASSERT_FALSE(corpus.empty());
    const int iterations = fuzz_iterations(20000);
    for (int i = 0; i < iterations; ++i) {
        std::string raw = rng() % 2 ? random_path(rng) : mutate(corpus[rng() % corpus.size()], rng);
        const auto got = http::resolve_static_path(raw, root);
        if (!got) continue;
        ASSERT_TRUE(lexically_below(*got, root)) << "raw path: " << raw;
        ASSERT_TRUE(canonically_below(*got, root)) << "raw path: " << raw;
        for (const auto& part : got->lexically_relative(root)) {
            // Stricter than lexically_below, which normalizes first: root/a/../b ends up inside
            // the root, yet its relative form keeps the ".." and fails here.
            ASSERT_NE(part, "..") << "raw path: " << raw;
            ASSERT_EQ(part.string().find('\\'), std::string::npos) << "raw path: " << raw;
        }
        // Only accepted paths join, up to 256 entries; raw is moved last because the messages
        // above print it.
        if (corpus.size() < 256) corpus.push_back(std::move(raw));
    }
}

// The whole front end on a sample of the same inputs, with a link out of the root in place.
TEST(StaticFuzz, FrontEndNeverSendsTheFileOutside) {
    TempDir tmp;
    const fs::path root = tmp.path() / "public" / "dist";
    write_file(root / "index.html", "home");
    write_file(root / "sub" / "index.html", "sub");
    write_file(tmp.path() / "public" / "secret.txt", "TOP SECRET");
    // Makes /up/secret.txt a path that stays inside the root by its text but reaches the file
    // outside.
    fs::create_directory_symlink(tmp.path() / "public", root / "up");

    std::mt19937 rng(static_cast<std::uint32_t>(fuzz_seed(7)));
    // The seeds that name the file outside the root.
    std::vector<std::string> corpus = load_corpus_bytes("static_fuzz");
    std::erase_if(corpus, [](const std::string& s) { return !s.ends_with("/secret.txt"); });
    ASSERT_FALSE(corpus.empty());
    // A tenth of the count, 2000 for 20000, and at least one.
    const int iterations = std::max(1, fuzz_iterations(20000) / 10);
    for (int i = 0; i < iterations; ++i) {
        const std::string raw =
            rng() % 2 ? random_path(rng) : mutate(corpus[rng() % corpus.size()], rng);
        const http::Response r = serve(root, "GET", raw);
        // The marker text decides, not the status, so a refusal and another file's content both
        // pass.
        ASSERT_EQ(r.body.find("TOP SECRET"), std::string::npos) << "raw path: " << raw;
    }
}

}  // namespace
}  // namespace kelmora::test
