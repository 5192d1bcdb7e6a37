/*
 * Assembles purchase headers from separate values and converts them from rows and to JSON, and
 * reads the bodies that create and change a purchase. Apart from the assembly, each function
 * passes its input to a shared template for one fixed type.
 */
#include "models/transaksi_barang.hpp"

#include "db/connection.hpp"  // from_row.hpp uses db::Arg
#include "db/from_row.hpp"
#include "json/json_reader_impl.hpp"
#include "json/json_writer.hpp"

namespace kelmora::models {

// Ten text parameters stand in a row, then four integers, then three more texts. The compiler
// cannot notice two swapped arguments of the same type, so check the order at each call.
TransaksiBarang new_transaksi_barang(std::string_view id_transaksi,
                                     std::string_view no_nota_pesanan,
                                     std::string_view tgl_nota_pesanan, std::string_view no_bast,
                                     std::string_view tgl_bast, std::string_view no_bap,
                                     std::string_view tgl_bap, std::string_view no_bapb,
                                     std::string_view tgl_bapb, std::string_view no_bku,
                                     std::int64_t ppn, std::int64_t pph21, std::int64_t pph23,
                                     std::int64_t pph25, std::string_view id_periode,
                                     std::string_view id_rekanan, std::string_view id_rekening) {
    // Filled by position, so this list, the parameters and the struct's members must keep one
    // order. Each view is copied into a string of its own, and the result does not depend on the
    // caller's buffers.
    return TransaksiBarang{std::string(id_transaksi),
                           std::string(no_nota_pesanan),
                           std::string(tgl_nota_pesanan),
                           std::string(no_bast),
                           std::string(tgl_bast),
                           std::string(no_bap),
                           std::string(tgl_bap),
                           std::string(no_bapb),
                           std::string(tgl_bapb),
                           std::string(no_bku),
                           ppn,
                           pph21,
                           pph23,
                           pph25,
                           std::string(id_periode),
                           std::string(id_rekanan),
                           std::string(id_rekening)};
}

db::DbResult<TransaksiBarang> transaksi_barang_from_row(const db::Row& row) {
    return db::from_row<TransaksiBarang>(row);
}

void transaksi_barang_to_json(std::string& out, const TransaksiBarang& value) {
    json::write(out, value);
}

// The result type includes the goods lines, so header and items are read from one body in one
// call.
json::ReadResult<CreateTransaksiRequest> create_transaksi_request_from_json(std::string_view body) {
    return json::read<CreateTransaksiRequest>(body);
}

// The target type has no items: goods lines cannot be changed through what this returns.
json::ReadResult<UpdateTransaksiBarangRequest> update_transaksi_barang_request_from_json(
    std::string_view body) {
    return json::read<UpdateTransaksiBarangRequest>(body);
}

}  // namespace kelmora::models
