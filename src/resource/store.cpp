#include "resource/store.hpp"

namespace kelmora::resource {

Awaitable<db::DbResult<std::uint64_t>> execute(db::DbPool& pool, std::string_view sql,
                                               ArgList args) {
    // One statement: it may commit together with the writes queued beside it.
    co_return co_await pool.run_write([&](db::Connection& c) { return c.execute(sql, args); },
                                      db::Commit::Shared);
}

}  // namespace kelmora::resource
