/*
 * Defines the goods-line report record and a detail record that joins one such row with a list of
 * goods lines. Field descriptions let generic code walk both, and the detail's JSON builds on the
 * descriptions of its parts. A row reader is declared for the report record alone, since a detail
 * does not come from a single row.
 */
#pragma once
// One row of the goods-line report, and the transaction detail built on it.
#include <cstdint>
#include <string>
#include <vector>

#include "db/row.hpp"
#include "core/describe.hpp"
#include "models/barang.hpp"

namespace kelmora::models {

struct ViewTransaksiBarang {
    std::string id_periode;
    std::string id_transaksi;
    std::string id_barang;
    std::string id_rekening;
    std::string kode_rekening;
    std::string kelompok_barang;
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
    std::string uraian_barang;
    std::string spesifikasi;
    std::string satuan;
    std::int64_t volume = 0;
    std::int64_t harga_satuan = 0;
    // Belongs to this line, unlike total below: two lines of 300 and 200 in one transaction have a
    // total of 500, so adding up total across a transaction's rows would count it repeatedly.
    std::int64_t jumlah = 0;
    std::string id_rekanan;
    std::string nm_rekanan;
    std::string penandatangan;
    std::string npwp;
    std::string status_rekanan;
    std::string alamat;
    std::string jabatan;
    // The transaction's sum of `jumlah` over all its lines.
    std::int64_t total = 0;
};
// Lists the members in declaration order, total included, so a query that fills this record has to
// supply the computed total as well as the stored columns.
KELMORA_DESCRIBE(ViewTransaksiBarang,
                 (id_periode, id_transaksi, id_barang, id_rekening, kode_rekening, kelompok_barang,
                  jumlah_transaksi, pagu, periode_anggaran, tahun_anggaran, status, no_nota_pesanan,
                  tgl_nota_pesanan, no_bast, tgl_bast, no_bap, tgl_bap, no_bapb, tgl_bapb, no_bku,
                  ppn, pph21, pph23, pph25, uraian_barang, spesifikasi, satuan, volume,
                  harga_satuan, jumlah, id_rekanan, nm_rekanan, penandatangan, npwp, status_rekanan,
                  alamat, jabatan, total))

// A transaction's report row (with its total) and its goods lines.
struct TransaksiDetail {
    // Has the fields of a goods line too, but the transaction's lines are in barang.
    ViewTransaksiBarang transaksi;
    std::vector<Barang> barang;
};
KELMORA_DESCRIBE(TransaksiDetail, (transaksi, barang))

db::DbResult<ViewTransaksiBarang> view_transaksi_barang_from_row(const db::Row& row);
void view_transaksi_barang_to_json(std::string& out, const ViewTransaksiBarang& value);
void transaksi_detail_to_json(std::string& out, const TransaksiDetail& value);

}  // namespace kelmora::models
