/*
 * Makes Barang values and passes their row and JSON conversions, and the reading of two request
 * bodies, to the db and json templates. Calling the templates here spares users of the header
 * their implementation headers.
 */
#include "models/barang.hpp"

#include "db/connection.hpp"  // from_row.hpp uses db::Arg
#include "db/from_row.hpp"
#include "json/json_reader_impl.hpp"
#include "json/json_writer.hpp"

namespace kelmora::models {

Barang new_barang(std::string_view id_barang, std::string_view uraian_barang,
                  std::string_view spesifikasi, std::int64_t volume, std::string_view satuan,
                  std::int64_t harga_satuan, std::string_view id_transaksi) {
    // The values are matched to members by position. Swapping two neighbouring strings would still
    // compile, so keep this order equal to the struct's.
    return Barang{std::string(id_barang),   std::string(uraian_barang),
                  std::string(spesifikasi), volume,
                  std::string(satuan),      harga_satuan,
                  std::string(id_transaksi)};
}

db::DbResult<Barang> barang_from_row(const db::Row& row) {
    return db::from_row<Barang>(row);
}

void barang_to_json(std::string& out, const Barang& value) {
    json::write(out, value);
}

json::ReadResult<BarangItem> barang_item_from_json(std::string_view body) {
    return json::read<BarangItem>(body);
}

json::ReadResult<UpdateBarangRequest> update_barang_request_from_json(std::string_view body) {
    return json::read<UpdateBarangRequest>(body);
}

}  // namespace kelmora::models
