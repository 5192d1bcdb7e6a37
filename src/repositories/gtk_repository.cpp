#include "repositories/gtk_repository.hpp"

namespace kelmora::repositories {

// Each statement stands whole, as the database receives it.
// clang-format off
const ResourceRepository<models::Gtk> gtk_repository{{
    .list = "SELECT id, nama, nip, alamat, jabatan, tugas_tambahan, sk_tugas_tambahan, tgl_tugas_tambahan FROM Gtk",
    .get_by_id = "SELECT id, nama, nip, alamat, jabatan, tugas_tambahan, sk_tugas_tambahan, tgl_tugas_tambahan FROM Gtk WHERE id = ?",
    .create = "INSERT INTO Gtk (id, nama, nip, alamat, jabatan, tugas_tambahan, sk_tugas_tambahan, tgl_tugas_tambahan) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
    .update = "UPDATE Gtk SET nama = ?, nip = ?, alamat = ?, jabatan = ?, tugas_tambahan = ?, sk_tugas_tambahan = ?, tgl_tugas_tambahan = ? WHERE id = ?",
    .remove = "DELETE FROM Gtk WHERE id = ?",
}};
// clang-format on

}  // namespace kelmora::repositories
