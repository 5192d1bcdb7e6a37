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

    DbResult<Rows> fetch_all(std::string_view sql, std::initializer_list<Arg> args = {}) {
        return fetch_all(sql, Args(args.begin(), args.size()));
    }
    DbResult<std::optional<Row>> fetch_optional(std::string_view sql,
                                                std::initializer_list<Arg> args = {}) {
        return fetch_optional(sql, Args(args.begin(), args.size()));
    }
    // Runs the statement to its end; gives the number of changed rows.
    DbResult<std::uint64_t> execute(std::string_view sql, std::initializer_list<Arg> args = {}) {
        return execute(sql, Args(args.begin(), args.size()));
    }

    virtual DbResult<Rows> fetch_all(std::string_view sql, Args args) = 0;
    virtual DbResult<std::optional<Row>> fetch_optional(std::string_view sql, Args args) = 0;
    virtual DbResult<std::uint64_t> execute(std::string_view sql, Args args) = 0;
    virtual sqlite3* handle() = 0;
};

}  // namespace kelmora::db
