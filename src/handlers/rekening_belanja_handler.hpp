#pragma once
// The HTTP handlers of the spending accounts: the five kinds of the resource pattern.
#include "handlers/resource_handler.hpp"
#include "models/rekening_belanja.hpp"
#include "services/rekening_belanja_service.hpp"

namespace kelmora::handlers {

using RekeningBelanjaKinds =
    resource::Handlers<services::rekening_belanja_service, models::UpdateRekeningBelanjaRequest>;
inline constexpr auto get_all_rekening_belanja = &RekeningBelanjaKinds::list;
inline constexpr auto get_by_id_rekening_belanja = &RekeningBelanjaKinds::get_by_id;
inline constexpr auto create_rekening_belanja = &RekeningBelanjaKinds::create;
inline constexpr auto update_rekening_belanja = &RekeningBelanjaKinds::update;
inline constexpr auto delete_rekening_belanja = &RekeningBelanjaKinds::remove;

}  // namespace kelmora::handlers
