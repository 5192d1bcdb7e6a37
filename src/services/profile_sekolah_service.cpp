/*
 * Joins the profile_sekolah repository with new_profile_sekolah, which create uses to build
 * records.
 */
#include "services/profile_sekolah_service.hpp"

namespace kelmora::services {

const ResourceService<models::ProfileSekolah> profile_sekolah_service{
    repositories::profile_sekolah_repository, models::new_profile_sekolah};

}  // namespace kelmora::services
