#include "services/transaksi_barang_service.hpp"

#include <sqlite3.h>

#include <utility>

#include "main/console.hpp"
#include "models/barang.hpp"
#include "models/uuid.hpp"
#include "repositories/barang_repository.hpp"

namespace kelmora::services {

const ResourceService<models::TransaksiBarang> transaksi_barang_service{
    repositories::kTransaksiBarangRepository};

namespace {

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

}  // namespace

boost::asio::awaitable<db::DbResult<Unit>> create_transaksi_with_items(
    db::DbPool& pool, const models::CreateTransaksiRequest& body) {
    co_return co_await in_transaction(pool, [&](db::Connection& c) -> db::DbResult<Unit> {
        const std::string id_transaksi = models::new_uuid_v4();
        const auto header = models::new_transaksi_barang(
            id_transaksi, body.no_nota_pesanan, body.tgl_nota_pesanan, body.no_bast, body.tgl_bast,
            body.no_bap, body.tgl_bap, body.no_bapb, body.tgl_bapb, body.no_bku, body.ppn,
            body.pph21, body.pph23, body.pph25, body.id_periode, body.id_rekanan, body.id_rekening);
        if (auto stored = repositories::insert_transaksi_barang(c, header); !stored) {
            return fail(std::move(stored).error());
        }
        for (const auto& item : body.items) {
            const std::string id_barang = models::new_uuid_v4();
            print_item_line(item.uraian_barang);
            const auto line =
                models::new_barang(id_barang, item.uraian_barang, item.spesifikasi, item.volume,
                                   item.satuan, item.harga_satuan, id_transaksi);
            if (auto stored = repositories::insert_barang(c, line); !stored) {
                return fail(std::move(stored).error());
            }
        }
        return Unit{};
    });
}

boost::asio::awaitable<db::DbResult<std::uint64_t>> delete_transaksi_barang_by_id(
    db::DbPool& pool, const std::string& id) {
    return transaksi_barang_service.remove(pool, id);
}

db::DbResult<std::uint64_t> delete_transaksi_barang_by_id(db::Connection& c,
                                                          const std::string& id) {
    return repositories::delete_transaksi_barang_by_id(c, id);
}

void rollback_open_transaction(db::Connection& c) {
    if (sqlite3_get_autocommit(c.handle()) == 0) (void)c.execute("ROLLBACK");
}

}  // namespace kelmora::services
