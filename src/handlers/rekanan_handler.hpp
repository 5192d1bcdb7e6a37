#pragma once
// The HTTP handlers of the vendors: the five kinds of the resource pattern.
#include "handlers/resource_handler.hpp"
#include "models/rekanan.hpp"
#include "services/rekanan_service.hpp"

namespace kelmora::handlers {

using RekananKinds = resource::Handlers<services::rekanan_service, models::UpdateRekananRequest>;
inline constexpr auto get_all_rekanan = &RekananKinds::list;
inline constexpr auto get_by_id_rekanan = &RekananKinds::get_by_id;
inline constexpr auto create_rekanan = &RekananKinds::create;
inline constexpr auto update_rekanan = &RekananKinds::update;
inline constexpr auto delete_rekanan = &RekananKinds::remove;

}  // namespace kelmora::handlers
