/*
 * Pairs the stored profile with a request body that lacks only the id, and declares how rows and
 * JSON become these types and how a profile becomes JSON.
 */
#pragma once
// A school profile and the body that creates or changes one.
#include <string>
#include <string_view>

#include "db/row.hpp"
#include "core/describe.hpp"
#include "json/json_reader.hpp"
#include "models/record.hpp"

namespace kelmora::models {

struct ProfileSekolah {
    std::string id;
    std::string npsn;
    std::string nm_sekolah;
    std::string alamat_sekolah;
    std::string kabupaten;
    std::string skpd;
};
// The names repeat the struct's members in order; a field that is added or renamed has to be
// changed in both places.
KELMORA_DESCRIBE(ProfileSekolah, (id, npsn, nm_sekolah, alamat_sekolah, kabupaten, skpd))

struct CreateProfileSekolah {
    std::string npsn;
    std::string nm_sekolah;
    std::string alamat_sekolah;
    std::string kabupaten;
    std::string skpd;
};
KELMORA_DESCRIBE(CreateProfileSekolah, (npsn, nm_sekolah, alamat_sekolah, kabupaten, skpd))

inline constexpr RecordMaker<ProfileSekolah> new_profile_sekolah{};
db::DbResult<ProfileSekolah> profile_sekolah_from_row(const db::Row& row);
void profile_sekolah_to_json(std::string& out, const ProfileSekolah& value);
json::ReadResult<CreateProfileSekolah> create_profile_sekolah_from_json(std::string_view body);

}  // namespace kelmora::models
