#include "repositories/periode_anggaran_repository.hpp"

namespace kelmora::repositories {

// Each statement stands whole, as the database receives it.
// clang-format off
const ResourceRepository<models::PeriodeAnggaran> periode_anggaran_repository{{
    .list = "SELECT id_periode, tahun_anggaran, pagu, periode_anggaran, jumlah_transaksi, status FROM PeriodeAnggaran ORDER BY tahun_anggaran DESC, periode_anggaran DESC",
    .get_by_id = "SELECT id_periode, tahun_anggaran, pagu, periode_anggaran, jumlah_transaksi, status FROM PeriodeAnggaran WHERE id_periode = ?",
    .create = "INSERT INTO PeriodeAnggaran (id_periode, tahun_anggaran, pagu, periode_anggaran, jumlah_transaksi, status) VALUES (?, ?, ?, ?, ?, ?)",
    .update = "UPDATE PeriodeAnggaran SET status = ? WHERE id_periode = ?",
    .remove = "DELETE FROM PeriodeAnggaran WHERE id_periode = ?",
}};
// clang-format on

}  // namespace kelmora::repositories
