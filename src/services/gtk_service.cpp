/*
 * Joins the gtk repository with new_gtk, which create uses.
 */
#include "services/gtk_service.hpp"

namespace kelmora::services {

const ResourceService<models::Gtk> gtk_service{repositories::gtk_repository, models::new_gtk};

}  // namespace kelmora::services
