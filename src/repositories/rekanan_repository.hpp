#pragma once
// The statements of the vendors.
#include "models/rekanan.hpp"
#include "repositories/resource_repository.hpp"

namespace kelmora::repositories {

extern const ResourceRepository<models::Rekanan> rekanan_repository;

}  // namespace kelmora::repositories
