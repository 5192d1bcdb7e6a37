#pragma once
// The goods-line statements that other procurement steps run on a connection they hold, so that
// they can share its database transaction or pool job.
#include <cstdint>
#include <string>

#include "db/connection.hpp"
#include "db/from_row.hpp"
#include "procurement/records.hpp"

namespace kelmora::procurement {

db::DbResult<std::uint64_t> insert_barang(db::Connection& c, const Barang& line);
// The lines whose id_transaksi is the given text, in storage order, read into records later.
db::DbResult<db::RecordSet<Barang>> select_barang_by_transaksi(db::Connection& c,
                                                               const std::string& id_transaksi);
db::DbResult<std::uint64_t> delete_barang_by_transaksi(db::Connection& c,
                                                       const std::string& id_transaksi);
db::DbResult<std::uint64_t> delete_transaksi_barang_by_id(db::Connection& c, const std::string& id);

}  // namespace kelmora::procurement
