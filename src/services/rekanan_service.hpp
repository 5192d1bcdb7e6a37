/*
 * Shares one constant rekanan_service among the files that include it.
 */
#pragma once
#include "repositories/rekanan_repository.hpp"
#include "services/resource_service.hpp"

namespace kelmora::services {

extern const ResourceService<models::Rekanan> rekanan_service;

}  // namespace kelmora::services
