// The house rules of the source tree: every include of ours points down the layer table, and
// the subsystem folders never include each other.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace kelmora {
namespace {

namespace fs = std::filesystem;

TEST(Layout, IncludesPointDownTheLayers) {
    // Each subsystem may use all of these, though they are not free among themselves: http may not
    // include db, for one.
    const std::set<std::string> foundation = {"core", "json", "db", "http", "resource"};
    std::map<std::string, std::set<std::string>> may_include = {
        {"core", {"core"}},
        {"json", {"core", "json"}},
        {"db", {"core", "db"}},
        {"http", {"core", "json", "http"}},
        {"resource", {"core", "json", "db", "http", "resource"}},
    };
    for (const char* subsystem : {"auth", "budget", "school", "procurement"}) {
        may_include[subsystem] = foundation;
        // Adding only its own name keeps siblings apart: budget including "school/x.hpp" fails.
        may_include[subsystem].insert(subsystem);
    }
    may_include["app"] = {"core", "json",   "db",     "http",        "resource",
                          "auth", "budget", "school", "procurement", "app"};

    // Only quoted paths with a folder are judged; system headers in angle brackets never match.
    const std::regex include(R"re(^\s*#\s*include\s*"([a-z_]+)/)re");
    const fs::path src = fs::path(KELMORA_SOURCE_DIR) / "src";
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        // The first path component below src picks the table row, however deep the file lies. A
        // file directly in src yields its own name here and fails the next check.
        const std::string folder = fs::relative(entry.path(), src).begin()->string();
        // Checked before the lookup below, since operator[] would quietly add an empty row for an
        // unknown folder.
        ASSERT_TRUE(may_include.count(folder)) << "folder outside the layer table: " << folder;
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            EXPECT_TRUE(may_include[folder].count(m[1].str()))
                << entry.path().lexically_relative(src).string() << ": " << line;
        }
    }
    // Guards against a walk that finds next to nothing and so passes without checking.
    EXPECT_GT(files, 50u);
}

}  // namespace
}  // namespace kelmora
