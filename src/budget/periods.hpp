#pragma once
// Budget periods: the record, the body that creates one and the body that changes its status.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "core/describe.hpp"
#include "db/db_pool.hpp"
#include "http/message.hpp"

namespace kelmora::budget {

struct UpdatePeriodeRequest {
    std::string tahun_anggaran;
    std::int64_t pagu = 0;
    std::string periode_anggaran;
    std::int64_t jumlah_transaksi = 0;
    std::string status;
};
KELMORA_DESCRIBE(UpdatePeriodeRequest,
                 (tahun_anggaran, pagu, periode_anggaran, jumlah_transaksi, status))

struct PeriodeAnggaranId {
    std::string id_periode;
};
KELMORA_DESCRIBE(PeriodeAnggaranId, (id_periode))

struct PeriodeAnggaran : PeriodeAnggaranId, UpdatePeriodeRequest {};
KELMORA_DESCRIBE_DERIVED(PeriodeAnggaran, (PeriodeAnggaranId, UpdatePeriodeRequest), ())

struct UpdatePeriode {
    std::string status;
};
KELMORA_DESCRIBE(UpdatePeriode, (status))

// The create answers its failures itself: an envelope whose "status" is also the HTTP status.
http::Task create_periode_anggaran(db::DbPool& pool, const UpdatePeriodeRequest& body);

}  // namespace kelmora::budget
