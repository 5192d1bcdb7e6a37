#pragma once
// How a resource runs its statements: one statement with positional "?" arguments, run once on
// the pool; rows read into records by their description.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "db/db_pool.hpp"
#include "db/from_row.hpp"

namespace kelmora::resource {

template <class T>
using Awaitable = boost::asio::awaitable<T>;

// The five statements of one resource; each kind's arguments are fixed by the pattern.
struct Sql {
    std::string_view list;       // no arguments
    std::string_view get_by_id;  // the id
    std::string_view create;     // the record's fields in order, the id first
    std::string_view update;     // the body's fields in order, then the id
    std::string_view remove;     // the id
};

// The arguments of a statement: views into values that outlive the statement's run.
using ArgList = std::vector<db::Arg>;

// A statement's one text argument (an id). A function rather than a braced list: g++ 12 cannot
// take a braced list inside a co_await expression.
inline ArgList text_arg(const std::string& text) {
    return {std::string_view(text)};
}

// The described fields of a value, in declaration order.
template <class T>
ArgList args_of(const T& value) {
    ArgList args;
    db::append_args(value, args);
    return args;
}

// Every row of the statement, to be read as records later, on a connection the caller already
// holds.
template <class Record>
db::DbResult<db::RecordSet<Record>> select_records(db::Connection& c, std::string_view sql,
                                                   const ArgList& args) {
    auto set = c.fetch_set(sql, args, db::Connection::kAllRows);
    if (!set) return fail(std::move(set).error());
    return db::RecordSet<Record>(std::move(set).value());
}

// The rows are read as records by whoever uses them, after the connection is free again. A
// read runs on the caller's thread when it can finish there without waiting.
template <class Record>
Awaitable<db::DbResult<db::RecordSet<Record>>> fetch_records(db::DbPool& pool, std::string_view sql,
                                                             ArgList args) {
    auto records = co_await pool.run_read(
        [&](db::Connection& c) { return select_records<Record>(c, sql, args); });
    co_return records;
}

// At most the first result row, read as a record.
template <class Record>
Awaitable<db::DbResult<std::optional<Record>>> fetch_record(db::DbPool& pool, std::string_view sql,
                                                            ArgList args) {
    auto set = co_await pool.run_read([&](db::Connection& c) { return c.fetch_set(sql, args, 1); });
    if (!set) co_return fail(std::move(set).error());
    co_return db::first_from_set<Record>(set.value());
}

// Runs the statement to its end, as the pool's writer; gives the number of changed rows.
Awaitable<db::DbResult<std::uint64_t>> execute(db::DbPool& pool, std::string_view sql,
                                               ArgList args);

}  // namespace kelmora::resource
