// Vendors: who the school buys from.
#include "budget/budget.hpp"
#include "core/describe.hpp"
#include "resource/routes.hpp"

namespace kelmora::budget {

// The fields stand in the same order as the columns after the id in rekanan_sql, from nm_rekanan
// to status_pkp, and as the SET list of its update. A new field needs its place here, in the
// describe list and in the statements alike.
struct UpdateRekananRequest {
    std::string nm_rekanan;
    std::string alamat;
    std::string penandatangan;
    std::string jabatan;
    std::string npwp;
    std::string status;
    std::string status_pkp;
};
KELMORA_DESCRIBE(UpdateRekananRequest,
                 (nm_rekanan, alamat, penandatangan, jabatan, npwp, status, status_pkp))

struct RekananId {
    std::string id_rekanan;
};
KELMORA_DESCRIBE(RekananId, (id_rekanan))

struct Rekanan : RekananId, UpdateRekananRequest {};
// The id base comes first, so Fields<Rekanan> gives id_rekanan and then the seven request fields:
// the eight columns of the SELECT lists and of the INSERT, in that order. The update statement
// differs, with the id last, in its WHERE.
KELMORA_DESCRIBE_DERIVED(Rekanan, (RekananId, UpdateRekananRequest), ())

// Each statement stands whole, as the database receives it.
// clang-format off
constexpr resource::Sql rekanan_sql{
    .list = "SELECT id_rekanan, nm_rekanan, alamat, penandatangan, jabatan, npwp, status, status_pkp FROM Rekanan",
    .get_by_id = "SELECT id_rekanan, nm_rekanan, alamat, penandatangan, jabatan, npwp, status, status_pkp FROM Rekanan WHERE id_rekanan = ?",
    .create = "INSERT INTO Rekanan (id_rekanan, nm_rekanan, alamat, penandatangan, jabatan, npwp, status, status_pkp) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
    .update = "UPDATE Rekanan SET nm_rekanan = ?, alamat = ?, penandatangan = ?, jabatan = ?, npwp = ?, status = ?, status_pkp = ? WHERE id_rekanan = ?",
    .remove = "DELETE FROM Rekanan WHERE id_rekanan = ?",
};
// clang-format on

http::Router rekanan_routes(db::DbPool& pool) {
    return resource::routes<Rekanan, UpdateRekananRequest>("/api/rekanan", pool, rekanan_sql);
}

}  // namespace kelmora::budget
