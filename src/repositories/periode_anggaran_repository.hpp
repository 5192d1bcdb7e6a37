#pragma once
// The statements of the budget periods.
#include "models/periode_anggaran.hpp"
#include "repositories/resource_repository.hpp"

namespace kelmora::repositories {

extern const ResourceRepository<models::PeriodeAnggaran> periode_anggaran_repository;

}  // namespace kelmora::repositories
