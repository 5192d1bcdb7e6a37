#pragma once
// The statements of the spending accounts.
#include "models/rekening_belanja.hpp"
#include "repositories/resource_repository.hpp"

namespace kelmora::repositories {

extern const ResourceRepository<models::RekeningBelanja> rekening_belanja_repository;

}  // namespace kelmora::repositories
