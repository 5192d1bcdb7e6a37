/*
 * Checks how a new letterhead record gets its creation time and identity, and how it leaves as
 * JSON. The timestamp formatter is tried first with fixed instants, then seen only by its shape in
 * a fresh record, whose clock and random id cannot be predicted. The JSON case fills a record by
 * hand, so its output compares byte for byte, key order included.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "json/json_writer.hpp"
#include "school/letterheads.hpp"

namespace kelmora::school {
namespace {

using namespace std::chrono;

TEST(KopSekolahModel, CreatedAtFraction) {
    const sys_time<nanoseconds> second = sys_days{2025y / 3 / 7} + 8h + 15min + 42s;
    struct Case {
        nanoseconds after;
        const char* text;
    };
    // The fraction is absent when zero, else the shortest of 3, 6 or 9 digits that loses nothing:
    // 120us gives .000120, not .00012.
    const Case cases[] = {
        {0ns, "2025-03-07T08:15:42+00:00"},
        {250ms, "2025-03-07T08:15:42.250+00:00"},
        {10ms, "2025-03-07T08:15:42.010+00:00"},
        {1us, "2025-03-07T08:15:42.000001+00:00"},
        {100ns, "2025-03-07T08:15:42.000000100+00:00"},
        {123456700ns, "2025-03-07T08:15:42.123456700+00:00"},
        {999999999ns, "2025-03-07T08:15:42.999999999+00:00"},
        {120us, "2025-03-07T08:15:42.000120+00:00"},
    };
    for (const auto& c : cases) {
        // The cast is needed where the system clock ticks coarser than nanoseconds, as that
        // narrowing is not implicit.
        EXPECT_EQ(format_created_at(time_point_cast<system_clock::duration>(second + c.after)),
                  c.text);
    }
    EXPECT_EQ(format_created_at(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(format_created_at(sys_days{2024y / 12 / 31} + 23h + 59min + 59s),
              "2024-12-31T23:59:59+00:00");
}

TEST(KopSekolahModel, NewRecord) {
    const auto a = new_kop_sekolah("x.png", "uploads/kop_sekolah/x.png");
    const auto b = new_kop_sekolah("x.png", "uploads/kop_sekolah/x.png");
    // The fixed 4 and the [89ab] are the version and variant digits of a random UUID.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(a.id, uuid)) << a.id;
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.nm_file, "x.png");
    EXPECT_EQ(a.url_file, "uploads/kop_sekolah/x.png");
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
    EXPECT_TRUE(std::regex_match(a.created_at, stamp)) << a.created_at;
}

TEST(KopSekolahModel, Json) {
    const std::string out = json::to_json(
        KopSekolah{"i", "n.png", "uploads/kop_sekolah/n.png", "2025-01-01T10:00:00+00:00"});
    EXPECT_EQ(out, R"({"id":"i","nm_file":"n.png","url_file":"uploads/kop_sekolah/n.png",)"
                   R"("created_at":"2025-01-01T10:00:00+00:00"})");
}

}  // namespace
}  // namespace kelmora::school
