/*
 * Turns a database row into a report record and the record into JSON, keeping the reading and
 * writing templates out of the header.
 */
#include "models/view_transaksi.hpp"

#include "db/connection.hpp"  // from_row.hpp uses db::Arg
#include "db/from_row.hpp"
#include "json/json_writer.hpp"

namespace kelmora::models {

db::DbResult<ViewTransaksi> view_transaksi_from_row(const db::Row& row) {
    return db::from_row<ViewTransaksi>(row);
}

void view_transaksi_to_json(std::string& out, const ViewTransaksi& value) {
    json::write(out, value);
}

}  // namespace kelmora::models
