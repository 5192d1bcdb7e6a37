/*
 * Creates KopSekolah records with a fresh id and a UTC creation time, and converts them from
 * database rows and to JSON. The creation time is turned into text once, when the record is made.
 */
#include "models/kop_sekolah.hpp"

#include <cstdio>
#include <ctime>

#include "db/connection.hpp"
#include "db/from_row.hpp"
#include "json/json_writer.hpp"
#include "models/uuid.hpp"

namespace kelmora::models {

std::string format_created_at(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // floor rounds towards the past, unlike a plain cast, so the nanosecond remainder is never
    // negative, even for times before 1970.
    const auto secs = floor<seconds>(t);
    const auto nanos = duration_cast<nanoseconds>(t - secs).count();
    const std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
    std::tm tm{};
    ::gmtime_r(&tt, &tm);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out(buf, static_cast<std::size_t>(n));
    // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 500 ms gives
    // ".500", 1500 microseconds give ".001500", and a whole second gives no fraction at all.
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0)
            n = std::snprintf(buf, sizeof buf, ".%03lld",
                              static_cast<long long>(nanos / 1'000'000));
        else if (nanos % 1'000 == 0)
            n = std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(nanos / 1'000));
        else
            n = std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
        out.append(buf, static_cast<std::size_t>(n));
    }
    // The offset is fixed because gmtime_r has already broken the time down in UTC.
    out += "+00:00";
    return out;
}

KopSekolah NewKopSekolah::operator()(const std::string& nm_file,
                                     const std::string& url_file) const {
    return KopSekolah{new_uuid_v4(), nm_file, url_file,
                      format_created_at(std::chrono::system_clock::now())};
}

db::DbResult<KopSekolah> kop_sekolah_from_row(const db::Row& row) {
    return db::from_row<KopSekolah>(row);
}

void kop_sekolah_to_json(std::string& out, const KopSekolah& value) {
    json::write(out, value);
}

}  // namespace kelmora::models
