#pragma once
// Goods purchases: transaction headers with the create with goods lines, the goods lines, a
// transaction's detail and whole delete, and the two reports, one route group each. `pool`
// outlives the routers.
#include "db/db_pool.hpp"
#include "http/router.hpp"

namespace kelmora::procurement {

http::Router transaksi_barang_routes(db::DbPool& pool);
http::Router barang_routes(db::DbPool& pool);
http::Router view_transaksi_barang_routes(db::DbPool& pool);
http::Router view_transaksi_routes(db::DbPool& pool);
http::Router transaksi_routes(db::DbPool& pool);

}  // namespace kelmora::procurement
