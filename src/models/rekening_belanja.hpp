/*
 * Defines a spending account and a request body made of its two fields other than the id, and
 * declares their row and JSON conversions.
 */
#pragma once
// A spending account and the body that creates or changes one.
#include <string>
#include <string_view>

#include "db/row.hpp"
#include "core/describe.hpp"
#include "json/json_reader.hpp"
#include "models/record.hpp"

namespace kelmora::models {

struct RekeningBelanja {
    std::string id_rekening;
    std::string kode_rekening;
    std::string kelompok_barang;
};
KELMORA_DESCRIBE(RekeningBelanja, (id_rekening, kode_rekening, kelompok_barang))

struct UpdateRekeningBelanjaRequest {
    std::string kode_rekening;
    std::string kelompok_barang;
};
// id_rekening is left out here as in the struct, so a parsed body does not say which account it
// concerns.
KELMORA_DESCRIBE(UpdateRekeningBelanjaRequest, (kode_rekening, kelompok_barang))

inline constexpr RecordMaker<RekeningBelanja> new_rekening_belanja{};
db::DbResult<RekeningBelanja> rekening_belanja_from_row(const db::Row& row);
void rekening_belanja_to_json(std::string& out, const RekeningBelanja& value);
json::ReadResult<UpdateRekeningBelanjaRequest> update_rekening_belanja_request_from_json(
    std::string_view body);

}  // namespace kelmora::models
