/*
 * Hands the row and JSON conversions of Gtk and CreateGtk to the shared templates, so that users
 * of the header need not include the template implementations.
 */
#include "models/gtk.hpp"

#include "db/connection.hpp"
#include "db/from_row.hpp"
#include "json/json_reader_impl.hpp"
#include "json/json_writer.hpp"

namespace kelmora::models {

db::DbResult<Gtk> gtk_from_row(const db::Row& row) {
    return db::from_row<Gtk>(row);
}
void gtk_to_json(std::string& out, const Gtk& value) {
    json::write(out, value);
}
json::ReadResult<CreateGtk> create_gtk_from_json(std::string_view body) {
    return json::read<CreateGtk>(body);
}

}  // namespace kelmora::models
