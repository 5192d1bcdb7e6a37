#pragma once
// A letterhead image: the stored file's name, the address the front end serves it at, and when
// the record was built.
#include <chrono>
#include <string>

#include "core/describe.hpp"

namespace kelmora::school {

struct KopSekolah {
    std::string id;
    std::string nm_file;
    std::string url_file;
    std::string created_at;
};
KELMORA_DESCRIBE(KopSekolah, (id, nm_file, url_file, created_at))

// RFC 3339 in UTC: a fraction only when it is not zero, in the fewest of 3, 6 or 9 digits that
// hold it exactly, and the offset "+00:00" (never "Z"), so that the texts sort as the times do.
std::string format_created_at(std::chrono::system_clock::time_point t);

// A new record: a new id and the current time; nm_file and url_file copied.
KopSekolah new_kop_sekolah(const std::string& nm_file, const std::string& url_file);

}  // namespace kelmora::school
