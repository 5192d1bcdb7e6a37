#pragma once
// The statements of the teachers and staff.
#include "models/gtk.hpp"
#include "repositories/resource_repository.hpp"

namespace kelmora::repositories {

extern const ResourceRepository<models::Gtk> gtk_repository;

}  // namespace kelmora::repositories
