#pragma once
#include <string>

#include "core/result.hpp"

namespace kelmora::db {

enum class ErrorKind {
    Database,        // SQLite reported an error for a statement; `code` is the extended result code
    ColumnNotFound,  // a result row lacks a column the row reader asks for
    ColumnDecode,    // a column holds a storage class the reader cannot take
    PoolTimedOut,    // no connection within the acquire time-out
    PoolClosed,      // the pool has been closed
    WorkerCrashed,   // a connection's thread has stopped
    Io,              // an input/output failure while talking to the database
    Configuration,   // the database URL cannot be read
};

struct DbError {
    ErrorKind kind = ErrorKind::Database;
    int code = 0;      // SQLite extended result code (Database only)
    std::string text;  // the display text, as answered to clients
};

template <class T>
using DbResult = Result<T, DbError>;

// Display-text builders, so every text stands once.
DbError sqlite_error(int extended_code, std::string_view message);
DbError column_not_found(std::string_view name);
DbError column_decode(std::string_view name, std::string_view reason);
DbError pool_timed_out();
DbError pool_closed();
DbError worker_crashed();
DbError io_error(std::string_view os_text);

}  // namespace kelmora::db
