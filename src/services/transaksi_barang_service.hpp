#pragma once
// The operations on transaction headers, the create with goods lines among them.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "db/connection.hpp"
#include "db/db_pool.hpp"
#include "models/transaksi_barang.hpp"
#include "repositories/transaksi_barang_repository.hpp"
#include "services/resource_service.hpp"

namespace kelmora::services {

// List, read, change and delete of a header.
extern const ResourceService<models::TransaksiBarang> transaksi_barang_service;

// Stores the header and every goods line under new ids, printing "ITEM: " and the line's
// description before each line's insert. All or nothing: a failed statement leaves no row.
boost::asio::awaitable<db::DbResult<Unit>> create_transaksi_with_items(
    db::DbPool& pool, const models::CreateTransaksiRequest& body);

boost::asio::awaitable<db::DbResult<std::uint64_t>> delete_transaksi_barang_by_id(
    db::DbPool& pool, const std::string& id);
db::DbResult<std::uint64_t> delete_transaksi_barang_by_id(db::Connection& c, const std::string& id);

// Ends the connection's open database transaction, if any (SQLite may already have ended it
// after some errors).
void rollback_open_transaction(db::Connection& c);

// Runs `body(c)` (giving a DbResult) between BEGIN IMMEDIATE and COMMIT on one pooled
// connection, as the pool's writer. Any failure, the COMMIT's included, rolls back, so the
// statements take effect together or not at all and the connection goes back to the pool
// without a transaction.
template <class F>
auto in_transaction(db::DbPool& pool, F body)
    -> boost::asio::awaitable<std::invoke_result_t<F&, db::Connection&>> {
    using R = std::invoke_result_t<F&, db::Connection&>;
    co_return co_await pool.run_write([&](db::Connection& c) -> R {
        if (auto begun = c.execute("BEGIN IMMEDIATE"); !begun) {
            return fail(std::move(begun).error());
        }
        struct Guard {
            db::Connection& c;
            bool open = true;
            ~Guard() {
                if (open) rollback_open_transaction(c);
            }
        } guard{c};
        R result = body(c);
        if (!result) return result;
        if (auto committed = c.execute("COMMIT"); !committed) {
            return fail(std::move(committed).error());
        }
        guard.open = false;
        return result;
    });
}

}  // namespace kelmora::services
