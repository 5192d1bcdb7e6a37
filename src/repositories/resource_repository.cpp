#include "repositories/resource_repository.hpp"

namespace kelmora::repositories {

// clang-format off: each statement stands whole, as the database receives it.
Awaitable<db::DbResult<std::uint64_t>> execute(db::DbPool& pool, std::string_view sql,
                                               ArgList args) {
    co_return co_await pool.run_write([&](db::Connection& c) { return c.execute(sql, args); });
}

}  // namespace kelmora::repositories
