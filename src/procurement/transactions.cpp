// Transaction headers: list, read, change and delete on the resource pattern, and the create
// that stores a header with its goods lines.
#include <string>
#include <utility>

#include "core/console.hpp"
#include "procurement/goods_lines.hpp"
#include "procurement/procurement.hpp"
#include "procurement/records.hpp"
#include "resource/routes.hpp"

namespace kelmora::procurement {

namespace {

// Each statement stands whole, as the database receives it.
// clang-format off
constexpr resource::Sql transaksi_barang_sql{
    .list = "SELECT id_transaksi, no_nota_pesanan, tgl_nota_pesanan, no_bast, tgl_bast, no_bap, tgl_bap, no_bapb, tgl_bapb, no_bku, ppn, pph21, pph23, pph25, id_periode, id_rekanan, id_rekening FROM TransaksiBarang",
    .get_by_id = "SELECT id_transaksi, no_nota_pesanan, tgl_nota_pesanan, no_bast, tgl_bast, no_bap, tgl_bap, no_bapb, tgl_bapb, no_bku, ppn, pph21, pph23, pph25, id_periode, id_rekanan, id_rekening FROM TransaksiBarang WHERE id_transaksi = ?",
    .create = "INSERT INTO TransaksiBarang (id_transaksi, no_nota_pesanan, tgl_nota_pesanan, no_bast, tgl_bast, no_bap, tgl_bap, no_bapb, tgl_bapb, no_bku, ppn, pph21, pph23, pph25, id_periode, id_rekanan, id_rekening) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    .update = "UPDATE TransaksiBarang SET no_nota_pesanan = ?, tgl_nota_pesanan = ?, no_bast = ?, tgl_bast = ?, no_bap = ?, tgl_bap = ?, no_bapb = ?, tgl_bapb = ?, no_bku = ?, ppn = ?, pph21 = ?, pph23 = ?, pph25 = ?, id_periode = ?, id_rekanan = ?, id_rekening = ? WHERE id_transaksi = ?",
    .remove = "DELETE FROM TransaksiBarang WHERE id_transaksi = ?",
};
// clang-format on

// One whole line at a time, so lines of concurrent creates never mix within a line. The line
// is only queued for the console: this runs inside the database transaction, which must never
// wait for a terminal. The description is the client's text: its control characters are
// written as escapes, so one goods line stays one line.
void print_item_line(const std::string& uraian_barang) {
    std::string line = "ITEM: ";
    line += console_safe(uraian_barang);
    line += '\n';
    console().write(std::move(line));
}

// Stores the header and every goods line under new ids, printing "ITEM: " and the line's
// description (control characters escaped) before each line's insert. All or nothing: a failed
// statement leaves no row.
http::Task create_transaksi_barang(db::DbPool& pool, const CreateTransaksiRequest& body) {
    auto created = co_await pool.transaction([&](db::Connection& c) -> db::DbResult<Unit> {
        TransaksiBarang header{{resource::new_uuid_v4()}, body};
        if (auto stored = c.execute(transaksi_barang_sql.create, resource::args_of(header));
            !stored)
            return fail(std::move(stored).error());
        for (const auto& item : body.items) {
            Barang line{{resource::new_uuid_v4()}, {item, header.id_transaksi}};
            print_item_line(item.uraian_barang);
            if (auto stored = insert_barang(c, line); !stored)
                return fail(std::move(stored).error());
        }
        return Unit{};
    });
    if (!created) co_return resource::db_error_response(created.error());
    co_return http::api_message(resource::kSuccess, 201);
}

}  // namespace

db::DbResult<std::uint64_t> delete_transaksi_barang_by_id(db::Connection& c,
                                                          const std::string& id) {
    return c.execute(transaksi_barang_sql.remove, {std::string_view(id)});
}

http::Router transaksi_barang_routes(db::DbPool& pool) {
    const auto& sql = transaksi_barang_sql;
    return resource::routes(
        "/api/transaksibarang",
        {resource::list_handler<TransaksiBarang>(pool, sql),
         http::with_json<CreateTransaksiRequest>(
             [&pool](CreateTransaksiRequest& body) { return create_transaksi_barang(pool, body); }),
         resource::get_by_id_handler<TransaksiBarang>(pool, sql),
         resource::update_handler<UpdateTransaksiBarangRequest>(pool, sql),
         resource::remove_handler(pool, sql)});
}

}  // namespace kelmora::procurement
