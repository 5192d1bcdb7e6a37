#pragma once
// The HTTP handlers of the teachers and staff: the five kinds of the resource pattern.
#include "handlers/resource_handler.hpp"
#include "models/gtk.hpp"
#include "services/gtk_service.hpp"

namespace kelmora::handlers {

using GtkKinds = resource::Handlers<services::gtk_service, models::CreateGtk>;
inline constexpr auto get_all_gtk = &GtkKinds::list;
inline constexpr auto get_by_id_gtk = &GtkKinds::get_by_id;
inline constexpr auto create_gtk = &GtkKinds::create;
inline constexpr auto update_gtk = &GtkKinds::update;
inline constexpr auto delete_gtk = &GtkKinds::remove;

}  // namespace kelmora::handlers
