#pragma once
// The automatic backup of the fixed database file, made once when the server stops.
#include <boost/asio/awaitable.hpp>
#include <ctime>
#include <string>

#include "db/db_pool.hpp"

namespace kelmora {

// "backup_" + local time as "%d-%m-%Y_%H-%M-%S" + ".db".
std::string backup_file_name();
std::string backup_file_name(std::time_t at);

// Copies `source` to `destination` in 8,192-byte chunks; gives the file error's text on failure.
// The source is opened before the destination is created, so a missing source leaves no file.
// The destination gets the source's permission bits, whatever the process's umask.
std::optional<std::string> copy_file_chunked(const std::string& source,
                                             const std::string& destination);

// Copies the fixed database file to its backup. `fixed_db` is the start-up handle on that
// file: a read transaction held through it for the whole copy makes writers wait, so the copy
// equals the committed file. Any failure is fatal (exit 101).
boost::asio::awaitable<void> run_backup(db::DbPool& fixed_db);

}  // namespace kelmora
