#include "db/row.hpp"

#include <atomic>
#include <mutex>
#include <string>

#include "core/text.hpp"
#include "db/spinning_mutex.hpp"

namespace kelmora::db {
namespace {

using Kind = ResultSet::Kind;

const char* storage_class(Kind kind) {
    switch (kind) {
        case Kind::Null:
            return "NULL";
        case Kind::Integer:
            return "INTEGER";
        case Kind::Real:
            return "REAL";
        case Kind::Text:
            return "TEXT";
        default:
            return "BLOB";
    }
}

DbError mismatch(std::string_view name, const char* expected, Kind found) {
    return column_decode(name, std::string("mismatched types; expected ") + expected + ", found " +
                                   storage_class(found));
}

// The reading rules. Text: TEXT that is valid UTF-8 gives its text,
// NULL gives "", anything else is a decode error.
DbResult<std::string_view> read_text(Kind kind, std::string_view text, std::string_view name) {
    if (kind == Kind::Null) return std::string_view();
    if (kind != Kind::Text) return fail(mismatch(name, "TEXT", kind));
    if (!valid_utf8(text)) return fail(column_decode(name, "invalid UTF-8 in TEXT value"));
    return text;
}

// Integer: INTEGER gives the number, NULL gives 0, anything else is a decode error.
DbResult<std::int64_t> read_int64(Kind kind, std::int64_t value, std::string_view name) {
    if (kind == Kind::Null) return std::int64_t{0};
    if (kind != Kind::Integer) return fail(mismatch(name, "INTEGER", kind));
    return value;
}

// Blocks kept for the next results: enough for the results in flight at once, each no larger
// than a list of a few hundred short records, so what is kept stays small; a large report's
// blocks go back to the allocator. The store is in shards, so that the threads that take
// blocks (connections) and give them back (I/O threads) seldom meet at one lock: a thread
// keeps to its own shard and looks at the others only when its own cannot serve.
constexpr std::size_t kShards = 16;
constexpr std::size_t kKeptPerShard = 16;  // 256 blocks in all
constexpr std::size_t kKeptCells = 4096;
constexpr std::size_t kKeptBytes = 64 * 1024;

struct alignas(64) Shard {
    SpinningMutex mutex;
    std::vector<ResultSet::Blocks> blocks;
};
Shard* shards() {
    static Shard* s = new Shard[kShards];  // never destroyed: results may outlive static destruction
    return s;
}
std::size_t own_shard() {
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kShards;
    return mine;
}

// Calls `f(shard)` under the shard's lock, for this thread's own shard and then for each other
// shard that is free at once, until `f` gives true.
template <class F>
void in_shards(F f) {
    Shard* all = shards();
    const std::size_t first = own_shard();
    for (std::size_t i = 0; i < kShards; ++i) {
        Shard& shard = all[(first + i) % kShards];
        std::unique_lock lock(shard.mutex, std::defer_lock);
        if (i == 0)
            lock.lock();
        else if (!lock.try_lock())
            continue;
        if (f(shard)) return;
    }
}

}  // namespace

ResultSet::Blocks ResultSet::take_blocks() {
    Blocks out;
    in_shards([&](Shard& shard) {
        if (shard.blocks.empty()) return false;
        out = std::move(shard.blocks.back());
        shard.blocks.pop_back();
        return true;
    });
    out.cells.clear();
    out.bytes.clear();
    return out;
}

void ResultSet::give_back(Blocks blocks) {
    if (blocks.cells.capacity() == 0 || blocks.cells.capacity() > kKeptCells ||
        blocks.bytes.capacity() > kKeptBytes)
        return;
    in_shards([&](Shard& shard) {
        if (shard.blocks.size() >= kKeptPerShard) return false;
        shard.blocks.push_back(std::move(blocks));
        return true;
    });
}

std::size_t ResultSet::index_of(std::string_view name) const {
    if (!columns_) return npos;
    for (std::size_t i = 0; i < columns_->size(); ++i)
        if ((*columns_)[i] == name) return i;
    return npos;
}

DbResult<std::string_view> ResultSet::text_view_at(std::size_t row, std::size_t column,
                                                   std::string_view name) const {
    if (column == npos) return fail(column_not_found(name));
    const Cell& c = cells_[row * columns_->size() + column];
    const bool text = c.kind == Kind::Text;
    return read_text(c.kind, text ? std::string_view(bytes_.data() + c.offset, c.size) : "", name);
}

DbResult<std::string> ResultSet::text_at(std::size_t row, std::size_t column,
                                         std::string_view name) const {
    auto text = text_view_at(row, column, name);
    if (!text) return fail(std::move(text).error());
    return std::string(text.value());
}

DbResult<std::int64_t> ResultSet::int64_at(std::size_t row, std::size_t column,
                                           std::string_view name) const {
    if (column == npos) return fail(column_not_found(name));
    const Cell& c = cells_[row * columns_->size() + column];
    return read_int64(c.kind, c.kind == Kind::Integer ? c.integer : 0, name);
}

}  // namespace kelmora::db
