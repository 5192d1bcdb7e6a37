// Teachers and staff.
#include "core/describe.hpp"
#include "resource/routes.hpp"
#include "school/school.hpp"

namespace kelmora::school {

// The seven fields besides the id, in the order of the INSERT columns after id and of the UPDATE
// assignments.
struct CreateGtk {
    std::string nama;
    std::string nip;
    std::string alamat;
    std::string jabatan;
    std::string tugas_tambahan;
    std::string sk_tugas_tambahan;
    // Held as plain text like the other fields; no date type checks it here.
    std::string tgl_tugas_tambahan;
};
KELMORA_DESCRIBE(CreateGtk, (nama, nip, alamat, jabatan, tugas_tambahan, sk_tugas_tambahan,
                             tgl_tugas_tambahan))

struct GtkId {
    std::string id;
};
KELMORA_DESCRIBE(GtkId, (id))

struct Gtk : GtkId, CreateGtk {};
// Naming GtkId before CreateGtk matches the SELECT columns, which start with id and go on with
// nama.
KELMORA_DESCRIBE_DERIVED(Gtk, (GtkId, CreateGtk), ())

// Each statement stands whole, as the database receives it.
// clang-format off
constexpr resource::Sql gtk_sql{
    .list = "SELECT id, nama, nip, alamat, jabatan, tugas_tambahan, sk_tugas_tambahan, tgl_tugas_tambahan FROM Gtk",
    .get_by_id = "SELECT id, nama, nip, alamat, jabatan, tugas_tambahan, sk_tugas_tambahan, tgl_tugas_tambahan FROM Gtk WHERE id = ?",
    .create = "INSERT INTO Gtk (id, nama, nip, alamat, jabatan, tugas_tambahan, sk_tugas_tambahan, tgl_tugas_tambahan) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
    .update = "UPDATE Gtk SET nama = ?, nip = ?, alamat = ?, jabatan = ?, tugas_tambahan = ?, sk_tugas_tambahan = ?, tgl_tugas_tambahan = ? WHERE id = ?",
    .remove = "DELETE FROM Gtk WHERE id = ?",
};
// clang-format on

http::Router gtk_routes(db::DbPool& pool) {
    // The first type is the whole record, the second the body without an id. INSERT has eight
    // placeholders with the id first, UPDATE seven fields and then the id.
    return resource::routes<Gtk, CreateGtk>("/api/gtk", pool, gtk_sql);
}

}  // namespace kelmora::school
