/*
 * Describes a budget period in three shapes: the stored record, a body with every field but the
 * id, and a body with the status alone. The functions below turn rows and JSON text into these
 * shapes and write the record back as JSON.
 */
#pragma once
// A budget period, the body that creates one and the body that changes its status.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/row.hpp"
#include "core/describe.hpp"
#include "json/json_reader.hpp"
#include "models/record.hpp"

namespace kelmora::models {

struct PeriodeAnggaran {
    std::string id_periode;
    std::string tahun_anggaran;
    // Amount and count are 64-bit integers, so neither can hold a fraction.
    std::int64_t pagu = 0;
    std::string periode_anggaran;
    std::int64_t jumlah_transaksi = 0;
    std::string status;
};
KELMORA_DESCRIBE(PeriodeAnggaran,
                 (id_periode, tahun_anggaran, pagu, periode_anggaran, jumlah_transaksi, status))

struct UpdatePeriodeRequest {
    std::string tahun_anggaran;
    std::int64_t pagu = 0;
    std::string periode_anggaran;
    std::int64_t jumlah_transaksi = 0;
    std::string status;
};
KELMORA_DESCRIBE(UpdatePeriodeRequest,
                 (tahun_anggaran, pagu, periode_anggaran, jumlah_transaksi, status))

struct UpdatePeriode {
    std::string status;
};
// Even with one field the body has a type of its own, which keeps a status change apart from the
// full set of fields.
KELMORA_DESCRIBE(UpdatePeriode, (status))

inline constexpr RecordMaker<PeriodeAnggaran> new_periode_anggaran{};
db::DbResult<PeriodeAnggaran> periode_anggaran_from_row(const db::Row& row);
void periode_anggaran_to_json(std::string& out, const PeriodeAnggaran& value);
json::ReadResult<UpdatePeriodeRequest> update_periode_request_from_json(std::string_view body);
json::ReadResult<UpdatePeriode> update_periode_from_json(std::string_view body);

}  // namespace kelmora::models
