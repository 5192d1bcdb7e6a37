// Goods lines: list, read, change and delete on the resource pattern (lines are created only
// with their transaction, so there is no POST), and the lines of one transaction.
#include "procurement/goods_lines.hpp"

#include "procurement/procurement.hpp"
#include "resource/routes.hpp"

namespace kelmora::procurement {

namespace {

// The three goods-line queries share this nine-line text.
#define KELMORA_SELECT_BARANG                                                                  \
    "SELECT \n            id_barang, \n            uraian_barang, \n            spesifikasi, " \
    "\n            volume, \n            satuan, \n            harga_satuan, \n            "   \
    "id_transaksi \n        FROM Barang"
// Adjacent literals join at compile time. The space before WHERE is needed because the shared text
// ends in the table name.
constexpr std::string_view kBarangByTransaksiSql = KELMORA_SELECT_BARANG " WHERE id_transaksi = ?";

// clang-format off
constexpr resource::Sql barang_sql{
    .list = KELMORA_SELECT_BARANG,
    .get_by_id = KELMORA_SELECT_BARANG " WHERE id_barang = ?",
    .create = "INSERT INTO Barang (id_barang, uraian_barang, spesifikasi, volume, satuan, harga_satuan, id_transaksi) VALUES (?, ?, ?, ?, ?, ?, ?)",
    .update = "UPDATE Barang SET uraian_barang = ?, spesifikasi = ?, volume = ?, satuan = ?, harga_satuan = ?, id_transaksi = ? WHERE id_barang = ?",
    .remove = "DELETE FROM Barang WHERE id_barang = ?",
};
// clang-format on
#undef KELMORA_SELECT_BARANG
// Pins the joined lengths: the shared text has 200 characters, the id_barang condition adds 20 and
// the id_transaksi condition 23. An edit that changes a length stops the build until the numbers
// here are changed too.
static_assert(barang_sql.list.size() == 200 && barang_sql.get_by_id.size() == 220 &&
              kBarangByTransaksiSql.size() == 223);

constexpr std::string_view kDeleteBarangByTransaksiSql =
    "DELETE FROM Barang WHERE id_transaksi = ?";

http::Task get_barang_by_transaksi(db::DbPool& pool, const std::string& id) {
    co_return resource::list_answer(co_await resource::fetch_records<Barang>(
        pool, kBarangByTransaksiSql, resource::text_arg(id)));
}

}  // namespace

db::DbResult<std::uint64_t> insert_barang(db::Connection& c, const Barang& line) {
    // The seven placeholders are filled in the record's field order, id_barang first and
    // id_transaksi last, so the column list and the description of Barang must change together.
    return c.execute(barang_sql.create, resource::args_of(line));
}

db::DbResult<db::RecordSet<Barang>> select_barang_by_transaksi(db::Connection& c,
                                                               const std::string& id_transaksi) {
    // Runs on the caller's connection and returns a record set; the caller turns it into Barang
    // values with read(), which can fail separately.
    return resource::select_records<Barang>(c, kBarangByTransaksiSql,
                                            {std::string_view(id_transaksi)});
}

db::DbResult<std::uint64_t> delete_barang_by_transaksi(db::Connection& c,
                                                       const std::string& id_transaksi) {
    // Call this before deleting the header, in the same database transaction. A transaction
    // without goods lines matches no row, which is not an SQL error, so the header's delete can
    // still follow.
    return c.execute(kDeleteBarangByTransaksiSql, {std::string_view(id_transaksi)});
}

http::Router barang_routes(db::DbPool& pool) {
    http::Router router;
    // The id in the path is a goods line's id, except under /api/barangtransaksi, where it is the
    // transaction's. The PUT body includes id_transaksi, so an update can move a line to another
    // transaction.
    router.get("/api/barang", resource::list_handler<Barang>(pool, barang_sql))
        .get("/api/barang/:id", resource::get_by_id_handler<Barang>(pool, barang_sql))
        .get("/api/barangtransaksi/:id", http::with_id([&pool](const std::string& id) {
                 return get_barang_by_transaksi(pool, id);
             }))
        .put("/api/barang/:id", resource::update_handler<UpdateBarangRequest>(pool, barang_sql))
        .del("/api/barang/:id", resource::remove_handler(pool, barang_sql));
    return router;
}

}  // namespace kelmora::procurement
