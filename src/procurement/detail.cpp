// A transaction as a whole: its detail with total and goods lines, and its delete.
#include <string_view>
#include <utility>

#include "procurement/goods_lines.hpp"
#include "procurement/procurement.hpp"
#include "procurement/reports.hpp"
#include "resource/routes.hpp"

namespace kelmora::procurement {

namespace {

constexpr std::string_view kTransaksiNotFound = "Transaksi tidak ditemukan";
constexpr std::string_view kBarangKosong = "Data barang kosong";
constexpr std::string_view kTransaksiDeleted = "Transaksi berhasil dihapus";

// The lines first, then the report row; both reads in one pool job (on this thread when they
// can finish without waiting, else one hand-over to a connection's thread), still two
// statements of their own, which the pool may run in a read transaction it shares with the
// reads around them. The rows are read into records here, after the connection is free again.
http::Task get_by_id_transaksi(db::DbPool& pool, const std::string& id) {
    using Lines = db::RecordSet<Barang>;
    using Rows = db::RecordSet<ViewTransaksiBarang>;
    auto fetched =
        co_await pool.run_read([&](db::Connection& c) -> db::DbResult<std::pair<Lines, Rows>> {
            auto lines = select_barang_by_transaksi(c, id);
            if (!lines) return fail(std::move(lines).error());
            auto rows = select_view_transaksi_barang_by_transaksi(c, id);
            if (!rows) return fail(std::move(rows).error());
            return std::pair{std::move(lines).value(), std::move(rows).value()};
        });
    if (!fetched) co_return resource::db_error_response(fetched.error());
    auto lines_read = fetched->first.read();
    if (!lines_read) co_return resource::db_error_response(lines_read.error());
    auto rows_read = fetched->second.read();
    if (!rows_read) co_return resource::db_error_response(rows_read.error());
    auto& lines = lines_read.value();
    auto& rows = rows_read.value();
    if (rows.empty()) co_return http::api_message(kTransaksiNotFound, 404);
    const bool no_lines = lines.empty();
    co_return http::api_response<TransaksiDetail>(
        no_lines ? kBarangKosong : resource::kSuccess, 200,
        TransaksiDetail{std::move(rows.front()), std::move(lines)});
}

// Lines first (the foreign key forbids the header first), both in one database transaction:
// either the whole transaction goes or nothing does.
http::Task delete_transaksi(db::DbPool& pool, const std::string& id) {
    auto deleted = co_await pool.transaction([&](db::Connection& c) -> db::DbResult<Unit> {
        if (auto lines = delete_barang_by_transaksi(c, id); !lines)
            return fail(std::move(lines).error());
        if (auto header = delete_transaksi_barang_by_id(c, id); !header)
            return fail(std::move(header).error());
        return Unit{};
    });
    if (!deleted) co_return resource::db_error_response(deleted.error());
    co_return http::api_message(kTransaksiDeleted, 200);
}

}  // namespace

http::Router transaksi_routes(db::DbPool& pool) {
    http::Router router;
    router
        .get("/api/transaksi/:id", http::with_id([&pool](const std::string& id) {
                 return get_by_id_transaksi(pool, id);
             }))
        .del("/api/deletetransaksi/:id",
             http::with_id([&pool](const std::string& id) { return delete_transaksi(pool, id); }));
    return router;
}

}  // namespace kelmora::procurement
