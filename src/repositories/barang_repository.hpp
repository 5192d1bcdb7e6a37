#pragma once
// The statements of the goods lines.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "db/db_pool.hpp"
#include "db/from_row.hpp"
#include "models/barang.hpp"
#include "repositories/resource_repository.hpp"

namespace kelmora::repositories {

// The three goods-line queries share this nine-line text.
#define KELMORA_SELECT_BARANG                                                                  \
    "SELECT \n            id_barang, \n            uraian_barang, \n            spesifikasi, " \
    "\n            volume, \n            satuan, \n            harga_satuan, \n            "   \
    "id_transaksi \n        FROM Barang"

inline constexpr std::string_view kListBarangSql = KELMORA_SELECT_BARANG;
inline constexpr std::string_view kGetBarangSql = KELMORA_SELECT_BARANG " WHERE id_barang = ?";
inline constexpr std::string_view kBarangByTransaksiSql =
    KELMORA_SELECT_BARANG " WHERE id_transaksi = ?";
#undef KELMORA_SELECT_BARANG
static_assert(kListBarangSql.size() == 200 && kGetBarangSql.size() == 220 &&
              kBarangByTransaksiSql.size() == 223);

inline constexpr std::string_view kInsertBarangSql =
    "INSERT INTO Barang (id_barang, uraian_barang, spesifikasi, volume, satuan, harga_satuan, "
    "id_transaksi) VALUES (?, ?, ?, ?, ?, ?, ?)";
inline constexpr std::string_view kDeleteBarangByTransaksiSql =
    "DELETE FROM Barang WHERE id_transaksi = ?";

// List, read, change and delete of one line; lines are created only with their transaction.
inline constexpr ResourceRepository<models::Barang> kBarangRepository{{
    .list = kListBarangSql,
    .get_by_id = kGetBarangSql,
    .create = kInsertBarangSql,
    .update = "UPDATE Barang SET uraian_barang = ?, spesifikasi = ?, volume = ?, satuan = ?, "
              "harga_satuan = ?, id_transaksi = ? WHERE id_barang = ?",
    .remove = "DELETE FROM Barang WHERE id_barang = ?",
}};
static_assert(kBarangRepository.sql.update.size() == 132 &&
              kBarangRepository.sql.remove.size() == 38);

boost::asio::awaitable<db::DbResult<db::RecordSet<models::Barang>>> find_barang_by_transaksi(
    db::DbPool& pool, const std::string& id_transaksi);
// The same on the caller's connection, read into records later.
db::DbResult<db::RecordSet<models::Barang>> select_barang_by_transaksi(
    db::Connection& c, const std::string& id_transaksi);

// Both run on the caller's connection, so that they can share its database transaction.
db::DbResult<std::uint64_t> insert_barang(db::Connection& c, const models::Barang& line);
db::DbResult<std::uint64_t> delete_barang_by_transaksi(db::Connection& c,
                                                       const std::string& id_transaksi);

}  // namespace kelmora::repositories
