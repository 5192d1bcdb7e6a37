/*
 * Shares one constant gtk_service among the files that include it.
 */
#pragma once
#include "repositories/gtk_repository.hpp"
#include "services/resource_service.hpp"

namespace kelmora::services {

extern const ResourceService<models::Gtk> gtk_service;

}  // namespace kelmora::services
