/*
 * Passes the row and JSON conversions of a budget period, and the reading of its two request
 * bodies, to the shared db and json templates.
 */
#include "models/periode_anggaran.hpp"

#include "db/connection.hpp"
#include "db/from_row.hpp"
#include "json/json_reader_impl.hpp"
#include "json/json_writer.hpp"

namespace kelmora::models {

db::DbResult<PeriodeAnggaran> periode_anggaran_from_row(const db::Row& row) {
    return db::from_row<PeriodeAnggaran>(row);
}
void periode_anggaran_to_json(std::string& out, const PeriodeAnggaran& value) {
    json::write(out, value);
}
json::ReadResult<UpdatePeriodeRequest> update_periode_request_from_json(std::string_view body) {
    return json::read<UpdatePeriodeRequest>(body);
}
// Reads into the type that has only a status, so no other period field can come out of this call.
json::ReadResult<UpdatePeriode> update_periode_from_json(std::string_view body) {
    return json::read<UpdatePeriode>(body);
}

}  // namespace kelmora::models
