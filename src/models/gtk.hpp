/*
 * Pairs a stored record with a request body that has the same fields except the id, and declares
 * the conversions from row and JSON and to JSON.
 */
#pragma once
// A teacher or member of staff and the body that creates or changes one.
#include <string>
#include <string_view>

#include "db/row.hpp"
#include "core/describe.hpp"
#include "json/json_reader.hpp"
#include "models/record.hpp"

namespace kelmora::models {

// All fields are text, the date in tgl_tugas_tambahan included, so the type itself enforces no
// date format.
struct Gtk {
    std::string id;
    std::string nama;
    std::string nip;
    std::string alamat;
    std::string jabatan;
    std::string tugas_tambahan;
    std::string sk_tugas_tambahan;
    std::string tgl_tugas_tambahan;
};
KELMORA_DESCRIBE(Gtk, (id, nama, nip, alamat, jabatan, tugas_tambahan, sk_tugas_tambahan,
                       tgl_tugas_tambahan))

struct CreateGtk {
    std::string nama;
    std::string nip;
    std::string alamat;
    std::string jabatan;
    std::string tugas_tambahan;
    std::string sk_tugas_tambahan;
    std::string tgl_tugas_tambahan;
};
// Keep this list in step with the struct by hand. The id is absent, so it cannot be taken from the
// parsed body.
KELMORA_DESCRIBE(CreateGtk, (nama, nip, alamat, jabatan, tugas_tambahan, sk_tugas_tambahan,
                             tgl_tugas_tambahan))

inline constexpr RecordMaker<Gtk> new_gtk{};
db::DbResult<Gtk> gtk_from_row(const db::Row& row);
void gtk_to_json(std::string& out, const Gtk& value);
json::ReadResult<CreateGtk> create_gtk_from_json(std::string_view body);

}  // namespace kelmora::models
