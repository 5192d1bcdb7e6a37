#pragma once
// The statements of the school profiles.
#include "models/profile_sekolah.hpp"
#include "repositories/resource_repository.hpp"

namespace kelmora::repositories {

extern const ResourceRepository<models::ProfileSekolah> profile_sekolah_repository;

}  // namespace kelmora::repositories
