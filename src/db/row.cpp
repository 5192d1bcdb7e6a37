#include "db/row.hpp"

#include <string>

#include "core/text.hpp"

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

}  // namespace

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
