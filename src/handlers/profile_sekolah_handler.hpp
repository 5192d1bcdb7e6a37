#pragma once
// The HTTP handlers of the school profiles: the five kinds of the resource pattern.
#include "handlers/resource_handler.hpp"
#include "models/profile_sekolah.hpp"
#include "services/profile_sekolah_service.hpp"

namespace kelmora::handlers {

using ProfileSekolahKinds =
    resource::Handlers<services::profile_sekolah_service, models::CreateProfileSekolah>;
inline constexpr auto get_all_profile_sekolah = &ProfileSekolahKinds::list;
inline constexpr auto get_by_id_profile_sekolah = &ProfileSekolahKinds::get_by_id;
inline constexpr auto create_profile_sekolah = &ProfileSekolahKinds::create;
inline constexpr auto update_profile_sekolah = &ProfileSekolahKinds::update;
inline constexpr auto delete_profile_sekolah = &ProfileSekolahKinds::remove;

}  // namespace kelmora::handlers
