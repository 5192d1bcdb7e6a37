#include "repositories/profile_sekolah_repository.hpp"

namespace kelmora::repositories {

// Each statement stands whole, as the database receives it.
// clang-format off
const ResourceRepository<models::ProfileSekolah> profile_sekolah_repository{{
    .list = "SELECT id, npsn, nm_sekolah, alamat_sekolah, kabupaten, skpd FROM ProfileSekolah",
    .get_by_id = "SELECT id, npsn, nm_sekolah, alamat_sekolah, kabupaten, skpd FROM ProfileSekolah WHERE id = ?",
    .create = "INSERT INTO ProfileSekolah (id, npsn, nm_sekolah, alamat_sekolah, kabupaten, skpd) VALUES (?, ?, ?, ?, ?, ?)",
    .update = "UPDATE ProfileSekolah SET npsn = ?, nm_sekolah = ?, alamat_sekolah = ?, kabupaten = ?, skpd = ? WHERE id = ?",
    .remove = "DELETE FROM ProfileSekolah WHERE id = ?",
}};
// clang-format on

}  // namespace kelmora::repositories
