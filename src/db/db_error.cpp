/*
 * Each builder pairs one error kind with its finished text and copies the views it is given into
 * it, so the caller's buffers need to last only for the call.
 */
#include "db/db_error.hpp"

#include <string>

namespace kelmora::db {

DbError sqlite_error(int extended_code, std::string_view message) {
    // Code 2067 with "UNIQUE constraint failed: t.a" ends as "(code: 2067) UNIQUE constraint
    // failed: t.a".
    std::string text = "error returned from database: (code: ";
    text += std::to_string(extended_code);
    text += ") ";
    text += message;
    return {ErrorKind::Database, extended_code, std::move(text)};
}

DbError column_not_found(std::string_view name) {
    // The name becomes a string first, since + cannot join a literal to a string_view.
    return {ErrorKind::ColumnNotFound, 0, "no column found for name: " + std::string(name)};
}

DbError column_decode(std::string_view name, std::string_view reason) {
    std::string text = "error occurred while decoding column \"";
    text += name;
    text += "\": ";
    text += reason;
    return {ErrorKind::ColumnDecode, 0, std::move(text)};
}

DbError pool_timed_out() {
    return {ErrorKind::PoolTimedOut, 0, "pool timed out while waiting for an open connection"};
}

DbError pool_closed() {
    return {ErrorKind::PoolClosed, 0, "attempted to acquire a connection on a closed pool"};
}

DbError worker_crashed() {
    return {ErrorKind::WorkerCrashed, 0,
            "attempted to communicate with a crashed background worker"};
}

DbError io_error(std::string_view os_text) {
    // The cause survives only in the text, as the code stays 0.
    return {ErrorKind::Io, 0, "error communicating with database: " + std::string(os_text)};
}

}  // namespace kelmora::db
