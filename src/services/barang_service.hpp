#pragma once
// The operations on goods lines.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/db_pool.hpp"
#include "db/from_row.hpp"
#include "models/barang.hpp"
#include "repositories/barang_repository.hpp"
#include "services/resource_service.hpp"

namespace kelmora::services {

// List, read, change and delete of one line.
extern const ResourceService<models::Barang> barang_service;

// The lines whose id_transaksi is the given text, in storage order.
boost::asio::awaitable<db::DbResult<db::RecordSet<models::Barang>>> find_barang_by_transaksi(
    db::DbPool& pool, const std::string& id_transaksi);
// The same on the caller's connection (the transaction detail), read into records later.
db::DbResult<db::RecordSet<models::Barang>> select_barang_by_transaksi(
    db::Connection& c, const std::string& id_transaksi);

// Runs on the caller's connection, inside the whole-transaction delete.
db::DbResult<std::uint64_t> delete_barang_by_transaksi(db::Connection& c,
                                                       const std::string& id_transaksi);

}  // namespace kelmora::services
