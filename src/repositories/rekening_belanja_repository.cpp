#include "repositories/rekening_belanja_repository.hpp"

namespace kelmora::repositories {

// Each statement stands whole, as the database receives it.
// clang-format off
const ResourceRepository<models::RekeningBelanja> rekening_belanja_repository{{
    .list = "SELECT id_rekening, kode_rekening, kelompok_barang FROM RekeningBelanja",
    .get_by_id = "SELECT id_rekening, kode_rekening, kelompok_barang FROM RekeningBelanja WHERE id_rekening = ?",
    .create = "INSERT INTO RekeningBelanja (id_rekening, kode_rekening, kelompok_barang) VALUES (?, ?, ?)",
    .update = "UPDATE RekeningBelanja SET kode_rekening = ?, kelompok_barang = ? WHERE id_rekening = ?",
    .remove = "DELETE FROM RekeningBelanja WHERE id_rekening = ?",
}};
// clang-format on

}  // namespace kelmora::repositories
