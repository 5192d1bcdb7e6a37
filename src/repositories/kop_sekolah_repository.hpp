#pragma once
// The statements of the letterhead images.
#include "models/kop_sekolah.hpp"
#include "repositories/resource_repository.hpp"

namespace kelmora::repositories {

// Letterheads are never changed: there is no update statement.
extern const ResourceRepository<models::KopSekolah> kop_sekolah_repository;

}  // namespace kelmora::repositories
