/*
 * Declares the stored form of a goods line next to its update body, with the functions that move
 * them between database rows, JSON text and C++ values. BarangItem, the form used inside a create
 * body, comes from the transaction header.
 */
#pragma once
// One goods line of a transaction and the body that changes it.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/row.hpp"
#include "core/describe.hpp"
#include "json/json_reader.hpp"
#include "models/transaksi_barang.hpp"

namespace kelmora::models {

// Member order matters: new_barang fills the struct by position.
struct Barang {
    std::string id_barang;
    std::string uraian_barang;
    std::string spesifikasi;
    // Whole numbers only; the zero default keeps a default-made value from holding an
    // indeterminate number.
    std::int64_t volume = 0;
    std::string satuan;
    std::int64_t harga_satuan = 0;
    std::string id_transaksi;
};
KELMORA_DESCRIBE(Barang, (id_barang, uraian_barang, spesifikasi, volume, satuan, harga_satuan,
                          id_transaksi))

struct UpdateBarangRequest {
    std::string uraian_barang;
    std::string spesifikasi;
    std::int64_t volume = 0;
    std::string satuan;
    std::int64_t harga_satuan = 0;
    std::string id_transaksi;
};
// There is no id_barang in this body, so the line to change has to be identified by other means.
KELMORA_DESCRIBE(UpdateBarangRequest,
                 (uraian_barang, spesifikasi, volume, satuan, harga_satuan, id_transaksi))

Barang new_barang(std::string_view id_barang, std::string_view uraian_barang,
                  std::string_view spesifikasi, std::int64_t volume, std::string_view satuan,
                  std::int64_t harga_satuan, std::string_view id_transaksi);

db::DbResult<Barang> barang_from_row(const db::Row& row);
void barang_to_json(std::string& out, const Barang& value);

json::ReadResult<BarangItem> barang_item_from_json(std::string_view body);
json::ReadResult<UpdateBarangRequest> update_barang_request_from_json(std::string_view body);

}  // namespace kelmora::models
