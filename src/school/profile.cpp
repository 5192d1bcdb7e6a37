// The school profile.
#include "core/describe.hpp"
#include "resource/routes.hpp"
#include "school/school.hpp"

namespace kelmora::school {

// The fields of a profile besides its id, in the order in which the INSERT names them after id and
// the UPDATE sets them.
struct CreateProfileSekolah {
    std::string npsn;
    std::string nm_sekolah;
    std::string alamat_sekolah;
    std::string kabupaten;
    std::string skpd;
};
KELMORA_DESCRIBE(CreateProfileSekolah, (npsn, nm_sekolah, alamat_sekolah, kabupaten, skpd))

struct ProfileSekolahId {
    std::string id;
};
KELMORA_DESCRIBE(ProfileSekolahId, (id))

struct ProfileSekolah : ProfileSekolahId, CreateProfileSekolah {};
// The record adds no fields of its own, hence the empty last list. The id base comes first, as id
// does in the SELECT columns.
KELMORA_DESCRIBE_DERIVED(ProfileSekolah, (ProfileSekolahId, CreateProfileSekolah), ())

// Each statement stands whole, as the database receives it.
// clang-format off
constexpr resource::Sql profile_sekolah_sql{
    .list = "SELECT id, npsn, nm_sekolah, alamat_sekolah, kabupaten, skpd FROM ProfileSekolah",
    .get_by_id = "SELECT id, npsn, nm_sekolah, alamat_sekolah, kabupaten, skpd FROM ProfileSekolah WHERE id = ?",
    .create = "INSERT INTO ProfileSekolah (id, npsn, nm_sekolah, alamat_sekolah, kabupaten, skpd) VALUES (?, ?, ?, ?, ?, ?)",
    .update = "UPDATE ProfileSekolah SET npsn = ?, nm_sekolah = ?, alamat_sekolah = ?, kabupaten = ?, skpd = ? WHERE id = ?",
    .remove = "DELETE FROM ProfileSekolah WHERE id = ?",
};
// clang-format on

http::Router profile_sekolah_routes(db::DbPool& pool) {
    // Placeholders go by position: INSERT takes the id first, UPDATE takes it last, after the five
    // fields. A new field therefore needs the same place in the struct, its description and the
    // statements.
    return resource::routes<ProfileSekolah, CreateProfileSekolah>("/api/profilesekolah", pool,
                                                                  profile_sekolah_sql);
}

}  // namespace kelmora::school
