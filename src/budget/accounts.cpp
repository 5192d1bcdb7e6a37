// Spending accounts: the budget account codes that purchases are booked to.
#include "budget/budget.hpp"
#include "core/describe.hpp"
#include "resource/routes.hpp"

namespace kelmora::budget {

// The fields a client may change, which are exactly the two columns that the update statement
// sets. The id is kept in a type of its own so that an update body has no place for it.
struct UpdateRekeningBelanjaRequest {
    std::string kode_rekening;
    std::string kelompok_barang;
};
KELMORA_DESCRIBE(UpdateRekeningBelanjaRequest, (kode_rekening, kelompok_barang))

struct RekeningBelanjaId {
    std::string id_rekening;
};
KELMORA_DESCRIBE(RekeningBelanjaId, (id_rekening))

struct RekeningBelanja : RekeningBelanjaId, UpdateRekeningBelanjaRequest {};
// Naming the id base first puts the fields in the order id_rekening, kode_rekening,
// kelompok_barang, matching the columns of the select and insert statements. The update statement
// differs: its id placeholder comes last.
KELMORA_DESCRIBE_DERIVED(RekeningBelanja, (RekeningBelanjaId, UpdateRekeningBelanjaRequest), ())

// Each statement stands whole, as the database receives it.
// clang-format off
constexpr resource::Sql rekening_belanja_sql{
    .list = "SELECT id_rekening, kode_rekening, kelompok_barang FROM RekeningBelanja",
    .get_by_id = "SELECT id_rekening, kode_rekening, kelompok_barang FROM RekeningBelanja WHERE id_rekening = ?",
    .create = "INSERT INTO RekeningBelanja (id_rekening, kode_rekening, kelompok_barang) VALUES (?, ?, ?)",
    .update = "UPDATE RekeningBelanja SET kode_rekening = ?, kelompok_barang = ? WHERE id_rekening = ?",
    .remove = "DELETE FROM RekeningBelanja WHERE id_rekening = ?",
};
// clang-format on

http::Router rekening_belanja_routes(db::DbPool& pool) {
    return resource::routes<RekeningBelanja, UpdateRekeningBelanjaRequest>(
        "/api/rekeningbelanja", pool, rekening_belanja_sql);
}

}  // namespace kelmora::budget
