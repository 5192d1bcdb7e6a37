#include "budget/periods.hpp"

#include "budget/budget.hpp"
#include "resource/routes.hpp"

namespace kelmora::budget {

namespace {

// Each statement stands whole, as the database receives it.
// clang-format off
constexpr resource::Sql periode_anggaran_sql{
    .list = "SELECT id_periode, tahun_anggaran, pagu, periode_anggaran, jumlah_transaksi, status FROM PeriodeAnggaran ORDER BY tahun_anggaran DESC, periode_anggaran DESC",
    .get_by_id = "SELECT id_periode, tahun_anggaran, pagu, periode_anggaran, jumlah_transaksi, status FROM PeriodeAnggaran WHERE id_periode = ?",
    .create = "INSERT INTO PeriodeAnggaran (id_periode, tahun_anggaran, pagu, periode_anggaran, jumlah_transaksi, status) VALUES (?, ?, ?, ?, ?, ?)",
    .update = "UPDATE PeriodeAnggaran SET status = ? WHERE id_periode = ?",
    .remove = "DELETE FROM PeriodeAnggaran WHERE id_periode = ?",
};
// clang-format on

// SQLite's extended result code of a violated UNIQUE constraint (SQLITE_CONSTRAINT_UNIQUE): the
// (tahun_anggaran, periode_anggaran) pair exists already.
constexpr int kUniqueViolation = 2067;

}  // namespace

http::Task create_periode_anggaran(db::DbPool& pool, const UpdatePeriodeRequest& body) {
    auto failure = co_await resource::insert<PeriodeAnggaran>(pool, periode_anggaran_sql, body);
    if (!failure) co_return http::api_message(resource::kSuccess, 201);
    if (failure->kind == db::ErrorKind::Database && failure->code == kUniqueViolation)
        co_return http::api_message("Duplicate periode", 400, 400);
    co_return http::api_message("Terjadi kesalahan pada database", 500, 500);
}

// The update takes a body of its own and writes the status alone.
http::Router periode_anggaran_routes(db::DbPool& pool) {
    const auto& sql = periode_anggaran_sql;
    return resource::routes(
        "/api/periodeanggaran",
        {resource::list_handler<PeriodeAnggaran>(pool, sql),
         http::with_json<UpdatePeriodeRequest>(
             [&pool](UpdatePeriodeRequest& body) { return create_periode_anggaran(pool, body); }),
         resource::get_by_id_handler<PeriodeAnggaran>(pool, sql),
         resource::update_handler<UpdatePeriode>(pool, sql), resource::remove_handler(pool, sql)});
}

}  // namespace kelmora::budget
