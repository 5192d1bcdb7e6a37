#pragma once
// One SQLite connection. Its methods run only on the connection's own thread (inside a pool job).
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "db/row.hpp"

struct sqlite3;

namespace kelmora::db {

// A positional "?" argument: text or signed 64-bit integer.
using Arg = std::variant<std::string_view, std::int64_t>;
using Args = std::span<const Arg>;

class Connection {
  public:
    virtual ~Connection() = default;

    // Runs the statement to its end; gives the number of changed rows.
    DbResult<std::uint64_t> execute(std::string_view sql, std::initializer_list<Arg> args = {}) {
        return execute(sql, Args(args.begin(), args.size()));
    }

    // The rows as one flat block (at most `max_rows` of them); cheap to hand to another
    // thread, which builds the rows.
    DbResult<ResultSet> fetch_set(std::string_view sql, std::initializer_list<Arg> args = {}) {
        return fetch_set(sql, Args(args.begin(), args.size()), kAllRows);
    }
    virtual DbResult<ResultSet> fetch_set(std::string_view sql, Args args,
                                          std::size_t max_rows) = 0;

    static constexpr std::size_t kAllRows = static_cast<std::size_t>(-1);
    virtual DbResult<std::uint64_t> execute(std::string_view sql, Args args) = 0;
    virtual sqlite3* handle() = 0;
};

// Ends the connection's open database transaction, if any (SQLite may already have ended it
// after some errors).
void rollback_open_transaction(Connection& c);

}  // namespace kelmora::db
