/*
 * Defines a goods purchase as stored and as sent in requests. The stored header holds no goods
 * lines; a create body brings them along in `items`, while an update body covers the header fields
 * alone. Neither request type has an id_transaksi. The functions at the end convert rows and JSON
 * text into these types and write a header as JSON.
 */
#pragma once
// The header of one goods purchase and the request bodies that create and change it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/row.hpp"
#include "core/describe.hpp"
#include "json/json_reader.hpp"

namespace kelmora::models {

// new_transaksi_barang initializes this struct by position, so moving a member here means moving
// its argument there. Between members of the same type a mismatch would compile and put values in
// the wrong fields.
struct TransaksiBarang {
    std::string id_transaksi;
    std::string no_nota_pesanan;
    // Dates are kept as text, here and in the other tgl_ fields, so nothing in the type checks
    // their format or order.
    std::string tgl_nota_pesanan;
    std::string no_bast;
    std::string tgl_bast;
    std::string no_bap;
    std::string tgl_bap;
    std::string no_bapb;
    std::string tgl_bapb;
    std::string no_bku;
    // The four tax fields are whole 64-bit numbers and start at zero, so a default-made header has
    // definite values in them.
    std::int64_t ppn = 0;
    std::int64_t pph21 = 0;
    std::int64_t pph23 = 0;
    std::int64_t pph25 = 0;
    // These three ids refer to other records as plain text; the struct does not check that such
    // records exist.
    std::string id_periode;
    std::string id_rekanan;
    std::string id_rekening;
};
KELMORA_DESCRIBE(TransaksiBarang, (id_transaksi, no_nota_pesanan, tgl_nota_pesanan, no_bast,
                                   tgl_bast, no_bap, tgl_bap, no_bapb, tgl_bapb, no_bku, ppn, pph21,
                                   pph23, pph25, id_periode, id_rekanan, id_rekening))

// One goods line of a create body. `total` is required but never stored or used.
struct BarangItem {
    std::string uraian_barang;
    std::string spesifikasi;
    std::int64_t volume = 0;
    std::string satuan;
    std::int64_t harga_satuan = 0;
    std::int64_t total = 0;
};
// The list has neither id_barang nor id_transaksi, which a stored Barang does have, so both must
// be supplied when an item is turned into one.
KELMORA_DESCRIBE(BarangItem, (uraian_barang, spesifikasi, volume, satuan, harga_satuan, total))

struct CreateTransaksiRequest {
    std::string no_nota_pesanan;
    std::string tgl_nota_pesanan;
    std::string no_bast;
    std::string tgl_bast;
    std::string no_bap;
    std::string tgl_bap;
    std::string no_bapb;
    std::string tgl_bapb;
    std::string no_bku;
    std::int64_t ppn = 0;
    std::int64_t pph21 = 0;
    std::int64_t pph23 = 0;
    std::int64_t pph25 = 0;
    std::string id_periode;
    std::string id_rekanan;
    std::string id_rekening;
    // One element for each goods line. The vector itself may be empty, so code that needs at least
    // one line has to test for it.
    std::vector<BarangItem> items;
};
// `items` is the one entry that is not a header field, and its elements are described by the list
// for BarangItem above.
KELMORA_DESCRIBE(CreateTransaksiRequest, (no_nota_pesanan, tgl_nota_pesanan, no_bast, tgl_bast,
                                          no_bap, tgl_bap, no_bapb, tgl_bapb, no_bku, ppn, pph21,
                                          pph23, pph25, id_periode, id_rekanan, id_rekening, items))

struct UpdateTransaksiBarangRequest {
    std::string no_nota_pesanan;
    std::string tgl_nota_pesanan;
    std::string no_bast;
    std::string tgl_bast;
    std::string no_bap;
    std::string tgl_bap;
    std::string no_bapb;
    std::string tgl_bapb;
    std::string no_bku;
    std::int64_t ppn = 0;
    std::int64_t pph21 = 0;
    std::int64_t pph23 = 0;
    std::int64_t pph25 = 0;
    std::string id_periode;
    std::string id_rekanan;
    std::string id_rekening;
};
// The same sixteen fields as the create body without `items`. A new header field that clients may
// send belongs in both bodies and both lists.
KELMORA_DESCRIBE(UpdateTransaksiBarangRequest,
                 (no_nota_pesanan, tgl_nota_pesanan, no_bast, tgl_bast, no_bap, tgl_bap, no_bapb,
                  tgl_bapb, no_bku, ppn, pph21, pph23, pph25, id_periode, id_rekanan, id_rekening))

TransaksiBarang new_transaksi_barang(std::string_view id_transaksi,
                                     std::string_view no_nota_pesanan,
                                     std::string_view tgl_nota_pesanan, std::string_view no_bast,
                                     std::string_view tgl_bast, std::string_view no_bap,
                                     std::string_view tgl_bap, std::string_view no_bapb,
                                     std::string_view tgl_bapb, std::string_view no_bku,
                                     std::int64_t ppn, std::int64_t pph21, std::int64_t pph23,
                                     std::int64_t pph25, std::string_view id_periode,
                                     std::string_view id_rekanan, std::string_view id_rekening);

// Fills the header only; TransaksiBarang has no place for goods lines, so they have to be fetched
// separately.
db::DbResult<TransaksiBarang> transaksi_barang_from_row(const db::Row& row);
void transaksi_barang_to_json(std::string& out, const TransaksiBarang& value);

json::ReadResult<CreateTransaksiRequest> create_transaksi_request_from_json(std::string_view body);
json::ReadResult<UpdateTransaksiBarangRequest> update_transaksi_barang_request_from_json(
    std::string_view body);

}  // namespace kelmora::models
