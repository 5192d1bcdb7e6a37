/*
 * Defines a flat report record with its field description, and declares its conversions from a
 * database row and to JSON. The description gives generic code the field names, so the two
 * conversions need no field list of their own.
 */
#pragma once
// One row of the transaction report: a transaction with its period, account and vendor.
#include <cstdint>
#include <string>

#include "db/row.hpp"
#include "core/describe.hpp"

namespace kelmora::models {

struct ViewTransaksi {
    std::string id_periode;
    std::string id_transaksi;
    std::string id_rekening;
    std::string kode_rekening;
    std::string kelompok_barang;
    // Amounts are whole 64-bit integers, so they hold no fraction, and they start at zero.
    std::int64_t jumlah_transaksi = 0;
    std::int64_t pagu = 0;
    std::string periode_anggaran;
    std::string tahun_anggaran;
    std::string status;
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
    std::string id_rekanan;
    std::string nm_rekanan;
    std::string penandatangan;
    std::string npwp;
    std::string alamat;
    std::string jabatan;
};
// Names the 29 members in their declaration order. A new member has to be added here too, or code
// that works from the description does not see it.
KELMORA_DESCRIBE(ViewTransaksi,
                 (id_periode, id_transaksi, id_rekening, kode_rekening, kelompok_barang,
                  jumlah_transaksi, pagu, periode_anggaran, tahun_anggaran, status, no_nota_pesanan,
                  tgl_nota_pesanan, no_bast, tgl_bast, no_bap, tgl_bap, no_bapb, tgl_bapb, no_bku,
                  ppn, pph21, pph23, pph25, id_rekanan, nm_rekanan, penandatangan, npwp, alamat,
                  jabatan))

db::DbResult<ViewTransaksi> view_transaksi_from_row(const db::Row& row);
void view_transaksi_to_json(std::string& out, const ViewTransaksi& value);

}  // namespace kelmora::models
