#pragma once
// The HTTP handlers of the budget periods. The create sorts its failures itself; the update
// takes a body of its own and writes the status alone.
#include "db/db_pool.hpp"
#include "handlers/resource_handler.hpp"
#include "http/message.hpp"
#include "models/periode_anggaran.hpp"
#include "services/periode_anggaran_service.hpp"

namespace kelmora::handlers {

using PeriodeAnggaranKinds =
    resource::Handlers<services::periode_anggaran_service, models::UpdatePeriodeRequest,
                       models::UpdatePeriode>;
inline constexpr auto get_all_periode_anggaran = &PeriodeAnggaranKinds::list;
inline constexpr auto get_by_id_periode_anggaran = &PeriodeAnggaranKinds::get_by_id;
http::Task create_periode_anggaran(db::DbPool& pool, models::UpdatePeriodeRequest& body);
inline constexpr auto update_periode_anggaran = &PeriodeAnggaranKinds::update;
inline constexpr auto delete_periode_anggaran = &PeriodeAnggaranKinds::remove;

}  // namespace kelmora::handlers
