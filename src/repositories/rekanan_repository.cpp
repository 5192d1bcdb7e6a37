#include "repositories/rekanan_repository.hpp"

namespace kelmora::repositories {

// Each statement stands whole, as the database receives it.
// clang-format off
const ResourceRepository<models::Rekanan> rekanan_repository{{
    .list = "SELECT id_rekanan, nm_rekanan, alamat, penandatangan, jabatan, npwp, status, status_pkp FROM Rekanan",
    .get_by_id = "SELECT id_rekanan, nm_rekanan, alamat, penandatangan, jabatan, npwp, status, status_pkp FROM Rekanan WHERE id_rekanan = ?",
    .create = "INSERT INTO Rekanan (id_rekanan, nm_rekanan, alamat, penandatangan, jabatan, npwp, status, status_pkp) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
    .update = "UPDATE Rekanan SET nm_rekanan = ?, alamat = ?, penandatangan = ?, jabatan = ?, npwp = ?, status = ?, status_pkp = ? WHERE id_rekanan = ?",
    .remove = "DELETE FROM Rekanan WHERE id_rekanan = ?",
}};
// clang-format on

}  // namespace kelmora::repositories
