#pragma once
// The goods-line report's row of one transaction, which the transaction detail reads.
#include <string>

#include "db/connection.hpp"
#include "db/from_row.hpp"
#include "procurement/records.hpp"

namespace kelmora::procurement {

// At most one row: the transaction with its total; on a connection the caller holds.
db::DbResult<db::RecordSet<ViewTransaksiBarang>> select_view_transaksi_barang_by_transaksi(
    db::Connection& c, const std::string& id_transaksi);

}  // namespace kelmora::procurement
