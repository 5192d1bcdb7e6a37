/*
 * Passes vendor rows and JSON in both directions, and the vendor request body, to the shared
 * templates, each function only fixing the type.
 */
#include "models/rekanan.hpp"

#include "db/connection.hpp"
#include "db/from_row.hpp"
#include "json/json_reader_impl.hpp"
#include "json/json_writer.hpp"

namespace kelmora::models {

db::DbResult<Rekanan> rekanan_from_row(const db::Row& row) {
    return db::from_row<Rekanan>(row);
}
void rekanan_to_json(std::string& out, const Rekanan& value) {
    json::write(out, value);
}
json::ReadResult<UpdateRekananRequest> update_rekanan_request_from_json(std::string_view body) {
    return json::read<UpdateRekananRequest>(body);
}

}  // namespace kelmora::models
