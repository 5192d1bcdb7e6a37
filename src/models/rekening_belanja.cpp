/*
 * Binds the shared row and JSON templates to the spending account and its request body, so that
 * other code can call plain functions without including the template implementations.
 */
#include "models/rekening_belanja.hpp"

#include "db/connection.hpp"
#include "db/from_row.hpp"
#include "json/json_reader_impl.hpp"
#include "json/json_writer.hpp"

namespace kelmora::models {

db::DbResult<RekeningBelanja> rekening_belanja_from_row(const db::Row& row) {
    return db::from_row<RekeningBelanja>(row);
}
void rekening_belanja_to_json(std::string& out, const RekeningBelanja& value) {
    json::write(out, value);
}
json::ReadResult<UpdateRekeningBelanjaRequest> update_rekening_belanja_request_from_json(
    std::string_view body) {
    return json::read<UpdateRekeningBelanjaRequest>(body);
}

}  // namespace kelmora::models
