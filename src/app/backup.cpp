#include "app/backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/settings.hpp"
#include "app/startup.hpp"

namespace kelmora {

std::string backup_file_name(std::time_t at) {
    std::tm local{};
    ::localtime_r(&at, &local);
    char text[64];
    std::strftime(text, sizeof text, "%d-%m-%Y_%H-%M-%S", &local);
    return std::string("backup_") + text + ".db";
}

std::string backup_file_name() {
    return backup_file_name(std::time(nullptr));
}

std::optional<std::string> copy_file_chunked(const std::string& source,
                                             const std::string& destination) {
    auto error_text = [](const std::string& what) { return what + ": " + std::strerror(errno); };
    std::FILE* in = std::fopen(source.c_str(), "rb");
    if (!in) return error_text(source);
    // The copy gets the source's permission bits whatever the umask: created with them (the
    // umask can only narrow them), then set exactly before any byte is written, also on a file
    // of that name that was there already.
    struct stat source_stat {};
    if (::fstat(::fileno(in), &source_stat) != 0) {
        auto e = error_text(source);
        std::fclose(in);
        return e;
    }
    const mode_t permissions = source_stat.st_mode & 0777;
    const int out_fd =
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, permissions);
    std::FILE* out = nullptr;
    if (out_fd >= 0 && ::fchmod(out_fd, permissions) == 0) out = ::fdopen(out_fd, "wb");
    if (!out) {
        auto e = error_text(destination);
        if (out_fd >= 0) ::close(out_fd);
        std::fclose(in);
        return e;
    }
    std::vector<char> buffer(8192, 0);
    std::optional<std::string> failure;
    for (;;) {
        std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0) {
            if (std::ferror(in)) failure = error_text(source);
            break;
        }
        if (std::fwrite(buffer.data(), 1, n, out) != n) {
            failure = error_text(destination);
            break;
        }
    }
    std::fclose(in);
    if (std::fclose(out) != 0 && !failure) failure = error_text(destination);
    return failure;
}

boost::asio::awaitable<void> run_backup(db::DbPool& fixed_db) {
    std::string destination = std::string(kBackupDirectory) + backup_file_name();
    std::string source = fixed_database_file();
    std::optional<std::string> failure;
    // A missing source fails the copy itself: the handle must not be asked for a connection,
    // since opening one would create an empty file in its place.
    std::error_code ec;
    if (!std::filesystem::exists(source, ec)) {
        failure = copy_file_chunked(source, destination);
        if (failure) fatal(*failure);
    }
    // The copy runs on the connection's own thread, inside a read transaction on that
    // connection, so the thread that accepts connections is never blocked and writers wait.
    auto pool_error = co_await fixed_db.submit([&](db::Connection& c) {
        bool in_transaction = c.execute("BEGIN").ok();
        if (in_transaction) (void)c.fetch_set("SELECT count(*) FROM sqlite_master");
        failure = copy_file_chunked(source, destination);
        if (in_transaction) (void)c.execute("COMMIT");
    });
    if (pool_error) failure = copy_file_chunked(source, destination);
    if (failure) fatal(*failure);
}

}  // namespace kelmora
