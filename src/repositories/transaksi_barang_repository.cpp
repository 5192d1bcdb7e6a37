#include "repositories/transaksi_barang_repository.hpp"

namespace kelmora::repositories {

// clang-format off: each statement stands whole, as the database receives it.
db::DbResult<std::uint64_t> insert_transaksi_barang(db::Connection& c,
                                                    const models::TransaksiBarang& header) {
    return c.execute(kInsertTransaksiBarangSql, args_of(header));
}

db::DbResult<std::uint64_t> delete_transaksi_barang_by_id(db::Connection& c,
                                                          const std::string& id) {
    return c.execute(kDeleteTransaksiBarangSql, {std::string_view(id)});
}

}  // namespace kelmora::repositories
