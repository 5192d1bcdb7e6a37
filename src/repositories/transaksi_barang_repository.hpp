#pragma once
// The statements of the transaction header.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "models/transaksi_barang.hpp"
#include "repositories/resource_repository.hpp"

namespace kelmora::repositories {

inline constexpr std::string_view kInsertTransaksiBarangSql =
    "INSERT INTO TransaksiBarang (id_transaksi, no_nota_pesanan, tgl_nota_pesanan, no_bast, "
    "tgl_bast, no_bap, tgl_bap, no_bapb, tgl_bapb, no_bku, ppn, pph21, pph23, pph25, id_periode, "
    "id_rekanan, id_rekening) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

inline constexpr std::string_view kDeleteTransaksiBarangSql =
    "DELETE FROM TransaksiBarang WHERE id_transaksi = ?";

// List, read, change and delete of the header; the create runs inside the transaction of
// the create with goods lines (insert_transaksi_barang).
inline constexpr ResourceRepository<models::TransaksiBarang> kTransaksiBarangRepository{{
    .list = "SELECT id_transaksi, no_nota_pesanan, tgl_nota_pesanan, no_bast, tgl_bast, no_bap, "
            "tgl_bap, no_bapb, tgl_bapb, no_bku, ppn, pph21, pph23, pph25, id_periode, "
            "id_rekanan, id_rekening FROM TransaksiBarang",
    .get_by_id = "SELECT id_transaksi, no_nota_pesanan, tgl_nota_pesanan, no_bast, tgl_bast, "
                 "no_bap, tgl_bap, no_bapb, tgl_bapb, no_bku, ppn, pph21, pph23, pph25, "
                 "id_periode, id_rekanan, id_rekening FROM TransaksiBarang WHERE id_transaksi = ?",
    .create = kInsertTransaksiBarangSql,
    .update = "UPDATE TransaksiBarang SET no_nota_pesanan = ?, tgl_nota_pesanan = ?, no_bast = ?, "
              "tgl_bast = ?, no_bap = ?, tgl_bap = ?, no_bapb = ?, tgl_bapb = ?, no_bku = ?, "
              "ppn = ?, pph21 = ?, pph23 = ?, pph25 = ?, id_periode = ?, id_rekanan = ?, "
              "id_rekening = ? WHERE id_transaksi = ?",
    .remove = kDeleteTransaksiBarangSql,
}};

// Both run on the caller's connection, so that they can share its database transaction.
db::DbResult<std::uint64_t> insert_transaksi_barang(db::Connection& c,
                                                    const models::TransaksiBarang& header);
db::DbResult<std::uint64_t> delete_transaksi_barang_by_id(db::Connection& c, const std::string& id);

}  // namespace kelmora::repositories
