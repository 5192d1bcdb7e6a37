#include "app/run_server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <thread>
#include <vector>

#include "app/backup.hpp"
#include "app/console.hpp"
#include "app/migration.hpp"
#include "app/router.hpp"
#include "app/settings.hpp"
#include "app/startup.hpp"
#include "auth/jwt.hpp"
#include "core/processors.hpp"
#include "http/app.hpp"
#include "http/server.hpp"
#include "http/static_files.hpp"

namespace kelmora {
namespace asio = boost::asio;

namespace {

// Waits for the first CTRL+C, announces the stop, makes the backup and announces its end.
// A second CTRL+C during the copy stays caught and is ignored; afterwards the default
// handling applies again. The two lines are queued for the console, so a console that does
// not read never holds up the backup or the stop.
asio::awaitable<void> shutdown_signal(asio::signal_set& signals, db::DbPool& fixed_db) {
    co_await signals.async_wait(asio::use_awaitable);
    console().write("Shutdown signal diterima\n");
    co_await run_backup(fixed_db);
    console().write("Backup selesai. Server stop.\n");
    boost::system::error_code ignored;
    signals.clear(ignored);
}

std::string required_setting(const char* name) {
    auto v = env_text(name);
    if (!v || v->empty()) fatal(std::string(name) + " must be set");
    return *v;
}

// The connection bound leaves room below the process's descriptor limit for the database
// files, the static files being sent and the backup.
http::ServerLimits server_limits() {
    http::ServerLimits limits;
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        constexpr rlim_t kReserved = 128;
        const rlim_t room =
            files.rlim_cur > 2 * kReserved ? files.rlim_cur - kReserved : files.rlim_cur / 2;
        limits.max_connections =
            std::min<std::size_t>(limits.max_connections, std::max<rlim_t>(room, 1));
    }
    return limits;
}

}  // namespace

void run_server() {
    auto fixed_db = init_db();
    if (!fixed_db) fatal("Gagal init database", fixed_db.error().text);
    db::DbPoolPtr pool = connect_db();

    auth::set_signing_key(required_setting("JWT_SECRET"));
    std::string admin_hash = required_setting("ADMIN_PASSWORD_HASH");

    if (auto migrated = run_migrations(*pool, admin_hash); !migrated)
        fatal("Gagal menjalankan migrasi", migrated.error().text);

    std::string address = get_local_ip();
    std::string port_text = env_text("APP_PORT").value_or("7000");

    http::Router router = build_router(*pool);

    std::string reason;
    auto port = parse_port(port_text, &reason);
    if (!port) fatal("Invalid port number", reason);

    print_banner(address, port_text);
    start_open_browser("http://" + address + ":" + port_text);

    // Everything below lives until the process ends: main ends it with _Exit right after the
    // drain, so no connection, timer or pool thread ever sees its state torn down.
    // One worker thread per logical processor that the process may run on.
    const unsigned threads = usable_processors();
    // One context per worker thread: a connection and its requests stay on one thread, so
    // resuming after a database statement wakes that thread alone.
    std::vector<asio::io_context*> contexts;
    try {
        for (unsigned i = 0; i < threads; ++i) contexts.push_back(new asio::io_context(1));
    } catch (const std::exception& e) {
        fatal("Failed building the Runtime", e.what());
    }
    asio::io_context* ioc = contexts.front();
    auto* shared_router = new http::Router(std::move(router));
    auto* static_files = new std::function<http::Task(http::Request&)>(
        [](http::Request& req) { return http::serve_static(req, http::kStaticRoot); });
    auto* server = new http::Server(*ioc, http::make_app(*shared_router, *static_files), contexts,
                                    server_limits());
    if (auto err = server->bind(*port))
        fatal("error binding to 0.0.0.0:" + std::to_string(*port) + ": " + *err);

    auto* signals = new asio::signal_set(*ioc, SIGINT);
    server->start();
    auto* drained = new std::promise<void>();
    auto done = drained->get_future();
    db::DbPoolPtr fixed = fixed_db.value();
    asio::co_spawn(
        *ioc,
        [fixed, signals, server, drained]() -> asio::awaitable<void> {
            co_await shutdown_signal(*signals, *fixed);
            server->shutdown();
            co_await server->wait_drained();
            drained->set_value();
        },
        asio::detached);

    for (auto* context : contexts) {
        std::thread([context] {
            auto guard = asio::make_work_guard(*context);
            context->run();
        }).detach();
    }
    done.wait();
    (void)new db::DbPoolPtr(pool);
}

}  // namespace kelmora
