#pragma once
// What every fuzz driver shares: its iteration bound and its seed corpus, kept as files under
// tests/corpus/<driver>/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::test {

// KELMORA_FUZZ_ITERATIONS when it holds a positive number, otherwise `fallback`.
inline int fuzz_iterations(int fallback) {
    if (const char* v = std::getenv("KELMORA_FUZZ_ITERATIONS")) {
        const long n = std::strtol(v, nullptr, 10);
        if (n > 0) return static_cast<int>(std::min<long>(n, 1'000'000'000));
    }
    return fallback;
}

// KELMORA_FUZZ_SEED when set, otherwise `fallback`: the start of a driver's random sequence, so a
// failure repeats and a longer run can try another sequence.
inline std::uint64_t fuzz_seed(std::uint64_t fallback) {
    const char* v = std::getenv("KELMORA_FUZZ_SEED");
    if (!v || !*v) return fallback;
    return std::strtoull(v, nullptr, 10);
}

// The random choices the drivers make, from one seeded sequence.
class FuzzRandom {
  public:
    explicit FuzzRandom(std::uint64_t seed) : rng_(seed) {}

    std::size_t below(std::size_t n) { return n == 0 ? 0 : rng_() % n; }
    bool chance(unsigned percent) { return below(100) < percent; }
    char byte() { return static_cast<char>(rng_()); }
    char pick(std::string_view from) { return from[below(from.size())]; }
    // Up to `max` characters from `alphabet`.
    std::string text(std::size_t max, std::string_view alphabet) {
        std::string s(below(max + 1), ' ');
        for (auto& c : s) c = pick(alphabet);
        return s;
    }
    std::string bytes(std::size_t n) {
        std::string s(n, '\0');
        for (auto& c : s) c = byte();
        return s;
    }
    std::mt19937_64& rng() { return rng_; }

  private:
    std::mt19937_64 rng_;
};

struct Seed {
    std::string name;   // the file name
    std::string bytes;  // the whole file, byte for byte
};

// The seed files of one driver, in file-name order. A missing or empty directory fails the
// test: a driver without its seeds would test far less than it claims.
inline std::vector<Seed> load_corpus(std::string_view driver) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(KELMORA_SOURCE_DIR) / "tests" / "corpus" / driver;
    std::vector<Seed> seeds;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.push_back({entry.path().filename().string(),
                         std::string(std::istreambuf_iterator<char>(in), {})});
    }
    std::sort(seeds.begin(), seeds.end(),
              [](const Seed& a, const Seed& b) { return a.name < b.name; });
    if (seeds.empty()) ADD_FAILURE() << "no seed files in " << dir;
    return seeds;
}

// The bytes of every seed of one driver.
inline std::vector<std::string> load_corpus_bytes(std::string_view driver) {
    std::vector<std::string> out;
    for (auto& s : load_corpus(driver)) out.push_back(std::move(s.bytes));
    return out;
}

}  // namespace kelmora::test
