/*
 * Shares one constant rekening_belanja_service, defined once, among the files that include it.
 */
#pragma once
#include "repositories/rekening_belanja_repository.hpp"
#include "services/resource_service.hpp"

namespace kelmora::services {

extern const ResourceService<models::RekeningBelanja> rekening_belanja_service;

}  // namespace kelmora::services
