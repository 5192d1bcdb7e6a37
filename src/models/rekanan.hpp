/*
 * Holds a vendor as stored and as sent in a request, the second being the first without its id,
 * with the conversions between them, database rows and JSON.
 */
#pragma once
// A vendor and the body that creates or changes one.
#include <string>
#include <string_view>

#include "db/row.hpp"
#include "core/describe.hpp"
#include "json/json_reader.hpp"
#include "models/record.hpp"

namespace kelmora::models {

struct Rekanan {
    std::string id_rekanan;
    std::string nm_rekanan;
    std::string alamat;
    std::string penandatangan;
    std::string jabatan;
    std::string npwp;
    // status and status_pkp are separate free texts; the type does not limit either to a set of
    // values.
    std::string status;
    std::string status_pkp;
};
KELMORA_DESCRIBE(Rekanan,
                 (id_rekanan, nm_rekanan, alamat, penandatangan, jabatan, npwp, status, status_pkp))

struct UpdateRekananRequest {
    std::string nm_rekanan;
    std::string alamat;
    std::string penandatangan;
    std::string jabatan;
    std::string npwp;
    std::string status;
    std::string status_pkp;
};
// A field added to the vendor has to be entered in both structs and both lists if requests are to
// carry it.
KELMORA_DESCRIBE(UpdateRekananRequest,
                 (nm_rekanan, alamat, penandatangan, jabatan, npwp, status, status_pkp))

inline constexpr RecordMaker<Rekanan> new_rekanan{};
db::DbResult<Rekanan> rekanan_from_row(const db::Row& row);
void rekanan_to_json(std::string& out, const Rekanan& value);
json::ReadResult<UpdateRekananRequest> update_rekanan_request_from_json(std::string_view body);

}  // namespace kelmora::models
