/*
 * Converts goods-line report rows to records, and both those records and the transaction detail to
 * JSON; the detail has no row reader here because it combines a row with a list.
 */
#include "models/view_transaksi_barang.hpp"

#include "db/connection.hpp"  // from_row.hpp uses db::Arg
#include "db/from_row.hpp"
#include "json/json_writer.hpp"

namespace kelmora::models {

db::DbResult<ViewTransaksiBarang> view_transaksi_barang_from_row(const db::Row& row) {
    return db::from_row<ViewTransaksiBarang>(row);
}

void view_transaksi_barang_to_json(std::string& out, const ViewTransaksiBarang& value) {
    json::write(out, value);
}

void transaksi_detail_to_json(std::string& out, const TransaksiDetail& value) {
    json::write(out, value);
}

}  // namespace kelmora::models
