#include "repositories/kop_sekolah_repository.hpp"

namespace kelmora::repositories {

// Each statement stands whole, as the database receives it.
// clang-format off
const ResourceRepository<models::KopSekolah> kop_sekolah_repository{{
    .list = "SELECT id, nm_file, url_file, created_at FROM KopSekolah ORDER BY created_at DESC",
    .get_by_id = "SELECT id, nm_file, url_file, created_at FROM KopSekolah WHERE id = ?",
    .create = "INSERT INTO KopSekolah (id, nm_file, url_file, created_at) VALUES (?, ?, ?, ?)",
    .update = {},
    .remove = "DELETE FROM KopSekolah WHERE id = ?",
}};
// clang-format on

}  // namespace kelmora::repositories
