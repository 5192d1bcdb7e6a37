/*
 * Shares one constant profile_sekolah_service among the files that include it.
 */
#pragma once
#include "repositories/profile_sekolah_repository.hpp"
#include "services/resource_service.hpp"

namespace kelmora::services {

extern const ResourceService<models::ProfileSekolah> profile_sekolah_service;

}  // namespace kelmora::services
