// The two reports: the transaction report over view_transaksi and the goods-line report over
// view_transaksi_barang, each in full or by budget period.
#include "procurement/reports.hpp"

#include "procurement/procurement.hpp"
#include "procurement/records.hpp"
#include "resource/routes.hpp"

namespace kelmora::procurement {

namespace {

constexpr std::string_view kViewTransaksiAllSql = "SELECT * FROM view_transaksi";
constexpr std::string_view kViewTransaksiByPeriodeSql =
    "SELECT * FROM view_transaksi WHERE id_periode = ?";

// Every line of the view with its transaction's total: the same SUM(jumlah) over the
// transaction's lines that the grouped reads give, so a total that overflows fails the read
// ("integer overflow") instead of giving a wrong number.
constexpr std::string_view kViewTransaksiBarangAllSql =
    "SELECT *, SUM(jumlah) OVER (PARTITION BY id_transaksi) as total FROM view_transaksi_barang";
constexpr std::string_view kViewTransaksiBarangByPeriodeSql =
    "SELECT *, SUM(jumlah) as total FROM view_transaksi_barang WHERE id_periode = ? GROUP BY "
    "id_transaksi ORDER BY tgl_bast DESC";
constexpr std::string_view kViewTransaksiBarangByTransaksiSql =
    "SELECT *, SUM(jumlah) as total FROM view_transaksi_barang WHERE id_transaksi = ? GROUP BY "
    "id_transaksi ORDER BY tgl_bast DESC";

http::Task get_all_view_transaksi(db::DbPool& pool) {
    co_return resource::list_answer(
        co_await resource::fetch_records<ViewTransaksi>(pool, kViewTransaksiAllSql, {}));
}

// One record, the period's first row, never an array.
http::Task get_view_transaksi_by_periode(db::DbPool& pool, const std::string& id) {
    co_return resource::record_answer(co_await resource::fetch_record<ViewTransaksi>(
        pool, kViewTransaksiByPeriodeSql, resource::text_arg(id)));
}

// One row per goods line, each with its transaction's total.
http::Task get_all_view_transaksi_barang(db::DbPool& pool) {
    co_return resource::list_answer(co_await resource::fetch_records<ViewTransaksiBarang>(
        pool, kViewTransaksiBarangAllSql, {}));
}

// One row per transaction of the period, newest tgl_bast (as text) first; "Success" also when
// the period has no rows.
http::Task get_view_transaksi_barang_by_periode(db::DbPool& pool, const std::string& id) {
    auto rows = co_await resource::fetch_records<ViewTransaksiBarang>(
        pool, kViewTransaksiBarangByPeriodeSql, resource::text_arg(id));
    if (!rows) co_return resource::db_error_response(rows.error());
    co_return resource::records_answer(resource::kSuccess, rows.value());
}

}  // namespace

db::DbResult<db::RecordSet<ViewTransaksiBarang>> select_view_transaksi_barang_by_transaksi(
    db::Connection& c, const std::string& id_transaksi) {
    return resource::select_records<ViewTransaksiBarang>(c, kViewTransaksiBarangByTransaksiSql,
                                                         {std::string_view(id_transaksi)});
}

http::Router view_transaksi_barang_routes(db::DbPool& pool) {
    http::Router router;
    router
        .get("/api/viewtransaksibarang",
             http::no_input([&pool] { return get_all_view_transaksi_barang(pool); }))
        .get("/api/viewtransaksibarang/:id", http::with_id([&pool](const std::string& id) {
                 return get_view_transaksi_barang_by_periode(pool, id);
             }));
    return router;
}

http::Router view_transaksi_routes(db::DbPool& pool) {
    http::Router router;
    router
        .get("/api/viewtransaksi", http::no_input([&pool] { return get_all_view_transaksi(pool); }))
        .get("/api/viewtransaksi/:id", http::with_id([&pool](const std::string& id) {
                 return get_view_transaksi_by_periode(pool, id);
             }));
    return router;
}

}  // namespace kelmora::procurement
