#pragma once
// The records of a goods purchase: the transaction header, its goods lines, the bodies that
// create and change them, and the rows of the two reports.
#include <cstdint>
#include <string>
#include <vector>

#include "core/describe.hpp"

namespace kelmora::procurement {

// The documents and taxes of a goods purchase: the part of the header that the reports show.
struct TransaksiDokumen {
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
};
KELMORA_DESCRIBE(TransaksiDokumen, (no_nota_pesanan, tgl_nota_pesanan, no_bast, tgl_bast, no_bap,
                                    tgl_bap, no_bapb, tgl_bapb, no_bku, ppn, pph21, pph23, pph25))

// The header's fields after its id: the body that changes a header.
struct UpdateTransaksiBarangRequest : TransaksiDokumen {
    std::string id_periode;
    std::string id_rekanan;
    std::string id_rekening;
};
KELMORA_DESCRIBE_DERIVED(UpdateTransaksiBarangRequest, (TransaksiDokumen),
                         (id_periode, id_rekanan, id_rekening))

struct TransaksiBarangId {
    std::string id_transaksi;
};
KELMORA_DESCRIBE(TransaksiBarangId, (id_transaksi))

struct TransaksiBarang : TransaksiBarangId, UpdateTransaksiBarangRequest {};
KELMORA_DESCRIBE_DERIVED(TransaksiBarang, (TransaksiBarangId, UpdateTransaksiBarangRequest), ())

// What a goods line and a line of a create body have in common.
struct BarangFields {
    std::string uraian_barang;
    std::string spesifikasi;
    std::int64_t volume = 0;
    std::string satuan;
    std::int64_t harga_satuan = 0;
};
KELMORA_DESCRIBE(BarangFields, (uraian_barang, spesifikasi, volume, satuan, harga_satuan))

// One goods line of a create body. `total` is required but never stored or used.
struct BarangItem : BarangFields {
    std::int64_t total = 0;
};
KELMORA_DESCRIBE_DERIVED(BarangItem, (BarangFields), (total))

struct CreateTransaksiRequest : UpdateTransaksiBarangRequest {
    std::vector<BarangItem> items;
};
KELMORA_DESCRIBE_DERIVED(CreateTransaksiRequest, (UpdateTransaksiBarangRequest), (items))

// A goods line's fields after its id: the body that changes a line.
struct UpdateBarangRequest : BarangFields {
    std::string id_transaksi;
};
KELMORA_DESCRIBE_DERIVED(UpdateBarangRequest, (BarangFields), (id_transaksi))

struct BarangId {
    std::string id_barang;
};
KELMORA_DESCRIBE(BarangId, (id_barang))

struct Barang : BarangId, UpdateBarangRequest {};
KELMORA_DESCRIBE_DERIVED(Barang, (BarangId, UpdateBarangRequest), ())

// What both reports show of a transaction's spending account and budget period.
struct LaporanRekeningPeriode {
    std::string id_rekening;
    std::string kode_rekening;
    std::string kelompok_barang;
    std::int64_t jumlah_transaksi = 0;
    std::int64_t pagu = 0;
    std::string periode_anggaran;
    std::string tahun_anggaran;
    std::string status;
};
KELMORA_DESCRIBE(LaporanRekeningPeriode,
                 (id_rekening, kode_rekening, kelompok_barang, jumlah_transaksi, pagu,
                  periode_anggaran, tahun_anggaran, status))

struct ViewTransaksiId {
    std::string id_periode;
    std::string id_transaksi;
};
KELMORA_DESCRIBE(ViewTransaksiId, (id_periode, id_transaksi))

struct ViewTransaksiRekanan {
    std::string id_rekanan;
    std::string nm_rekanan;
    std::string penandatangan;
    std::string npwp;
    std::string alamat;
    std::string jabatan;
};
KELMORA_DESCRIBE(ViewTransaksiRekanan,
                 (id_rekanan, nm_rekanan, penandatangan, npwp, alamat, jabatan))

// One row of the transaction report: a transaction with its period, account and vendor.
struct ViewTransaksi : ViewTransaksiId,
                       LaporanRekeningPeriode,
                       TransaksiDokumen,
                       ViewTransaksiRekanan {};
KELMORA_DESCRIBE_DERIVED(ViewTransaksi,
                         (ViewTransaksiId, LaporanRekeningPeriode, TransaksiDokumen,
                          ViewTransaksiRekanan),
                         ())

struct ViewTransaksiBarangId {
    std::string id_periode;
    std::string id_transaksi;
    std::string id_barang;
};
KELMORA_DESCRIBE(ViewTransaksiBarangId, (id_periode, id_transaksi, id_barang))

// The goods line of a goods-line report row, its vendor and its transaction's total.
struct ViewTransaksiBarangBaris {
    std::string uraian_barang;
    std::string spesifikasi;
    std::string satuan;
    std::int64_t volume = 0;
    std::int64_t harga_satuan = 0;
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
KELMORA_DESCRIBE(ViewTransaksiBarangBaris,
                 (uraian_barang, spesifikasi, satuan, volume, harga_satuan, jumlah, id_rekanan,
                  nm_rekanan, penandatangan, npwp, status_rekanan, alamat, jabatan, total))

// One row of the goods-line report.
struct ViewTransaksiBarang : ViewTransaksiBarangId,
                             LaporanRekeningPeriode,
                             TransaksiDokumen,
                             ViewTransaksiBarangBaris {};
KELMORA_DESCRIBE_DERIVED(ViewTransaksiBarang,
                         (ViewTransaksiBarangId, LaporanRekeningPeriode, TransaksiDokumen,
                          ViewTransaksiBarangBaris),
                         ())

// A transaction's report row (with its total) and its goods lines.
struct TransaksiDetail {
    ViewTransaksiBarang transaksi;
    std::vector<Barang> barang;
};
KELMORA_DESCRIBE(TransaksiDetail, (transaksi, barang))

}  // namespace kelmora::procurement
