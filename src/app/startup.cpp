/*
 * Opens the two pools that start-up needs: one on a fixed file, created if absent, and one on the
 * configured URL. init_db returns its errors to the caller, while connect_db ends the process on
 * any failure.
 */
#include "app/startup.hpp"

#include <cstdlib>
#include <filesystem>

#include "app/settings.hpp"
#include "core/console.hpp"
#include "db/url.hpp"

namespace kelmora {

using db::DbPool;
using db::DbPoolPtr;
using db::DbResult;

std::string fixed_database_file() {
    std::string file(kFixedDatabaseUrl);
    constexpr std::string_view kScheme = "sqlite://";
    for (auto at = file.find(kScheme); at != std::string::npos; at = file.find(kScheme, at))
        file.erase(at, kScheme.size());
    return file;
}

DbResult<DbPoolPtr> init_db() {
    namespace fs = std::filesystem;
    const fs::path file = fixed_database_file();
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);  // the open below reports what matters
    // Must be asked before the pool opens, since opening creates the file and the message below
    // would never appear.
    const bool existed = fs::exists(file, ec);

    auto options = db::parse_database_url(kFixedDatabaseUrl);
    if (!options) return fail(std::move(options).error());
    options->create = true;
    auto pool = DbPool::open(std::move(options).value());
    if (!pool) return fail(std::move(pool).error());
    if (!existed) {
        console().write("Database baru dibuat\n");
    }
    return std::move(pool).value();
}

DbPoolPtr connect_db() {
    // Has to run before the lookup, or a URL given only in .env would be missed.
    load_dotenv();
    auto url = env_text("DATABASE_URL");
    if (!url) {
        // env_text gives nullopt for both cases, so the raw variable is consulted to tell them
        // apart.
        fatal("DATABASE_URL must be set", std::getenv("DATABASE_URL")
                                              ? "environment variable was not valid unicode"
                                              : "environment variable not found");
    }
    auto options = db::parse_database_url(*url);
    if (!options) fatal("Failed to connect to DB", options.error().text);
    auto pool = DbPool::open(std::move(options).value());
    if (!pool) fatal("Failed to connect to DB", pool.error().text);
    return std::move(pool).value();
}

}  // namespace kelmora
