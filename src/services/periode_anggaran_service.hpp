#pragma once
#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "repositories/periode_anggaran_repository.hpp"
#include "services/resource_service.hpp"

namespace kelmora::services {

// Why a period's insert failed: the (tahun_anggaran, periode_anggaran) pair exists already,
// or anything else.
enum class CreatePeriodeFailure { Duplicate, Database };

struct PeriodeAnggaranService : ResourceService<models::PeriodeAnggaran> {
    // Sorts a failed insert instead of passing the error on.
    boost::asio::awaitable<Result<models::PeriodeAnggaran, CreatePeriodeFailure>> create(
        db::DbPool& pool, const models::UpdatePeriodeRequest& body) const;
};

extern const PeriodeAnggaranService periode_anggaran_service;

}  // namespace kelmora::services
