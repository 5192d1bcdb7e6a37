#include "db/row.hpp"

#include <string>

#include "core/text.hpp"

namespace kelmora::db {
namespace {

using Kind = ResultSet::Kind;

// Value's alternatives stand in the order of the storage classes.
Kind kind_of(const Value& v) {
    return static_cast<Kind>(v.index());
}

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
    return column_decode(name, std::string("mismatched types; expected ") + expected +
                                   ", found " + storage_class(found));
}

// The reading rules, for a row of either shape. Text: TEXT that is valid UTF-8 gives its text,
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

// `take` gives the text of a TEXT value (a copy or the moved text).
template <class Take>
DbResult<std::string> decode_text(const Value* v, std::string_view name, Take&& take) {
    if (!v) return fail(column_not_found(name));
    const auto* s = std::get_if<std::string>(v);
    auto text = read_text(kind_of(*v), s ? std::string_view(*s) : std::string_view(), name);
    if (!text) return fail(std::move(text).error());
    return s ? take() : std::string();
}

DbResult<std::int64_t> decode_int64(const Value* v, std::string_view name) {
    if (!v) return fail(column_not_found(name));
    const auto* i = std::get_if<std::int64_t>(v);
    return read_int64(kind_of(*v), i ? *i : 0, name);
}

}  // namespace

std::size_t Row::index_of(std::string_view name) const {
    const auto& cols = *columns_;
    for (std::size_t i = 0; i < cols.size() && i < values_.size(); ++i)
        if (cols[i] == name) return i;
    return npos;
}

const Value* Row::find(std::string_view name) const {
    auto i = index_of(name);
    return i == npos ? nullptr : &values_[i];
}

Row ResultSet::row_at(std::size_t index) const {
    const std::size_t width = columns_->size();
    std::vector<Value> values;
    values.reserve(width);
    for (std::size_t i = index * width; i < (index + 1) * width; ++i) {
        const Cell& c = cells_[i];
        switch (c.kind) {
            case Kind::Integer:
                values.emplace_back(c.integer);
                break;
            case Kind::Real:
                values.emplace_back(Real{c.real});
                break;
            case Kind::Text:
                values.emplace_back(std::string(bytes_, c.offset, c.size));
                break;
            case Kind::Blob:
                values.emplace_back(Blob{std::string(bytes_, c.offset, c.size)});
                break;
            default:
                values.emplace_back(Null{});
        }
    }
    return Row(columns_, std::move(values));
}

std::size_t ResultSet::index_of(std::string_view name) const {
    if (!columns_) return Row::npos;
    for (std::size_t i = 0; i < columns_->size(); ++i)
        if ((*columns_)[i] == name) return i;
    return Row::npos;
}

DbResult<std::string_view> ResultSet::text_view_at(std::size_t row, std::size_t column,
                                                   std::string_view name) const {
    if (column == Row::npos) return fail(column_not_found(name));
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
    if (column == Row::npos) return fail(column_not_found(name));
    const Cell& c = cells_[row * columns_->size() + column];
    return read_int64(c.kind, c.kind == Kind::Integer ? c.integer : 0, name);
}

Rows ResultSet::rows() const {
    Rows out;
    const std::size_t n = size();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(row_at(i));
    return out;
}

std::optional<Row> ResultSet::first_row() const {
    if (size() == 0) return std::nullopt;
    return row_at(0);
}

DbResult<std::string> Row::text(std::string_view name) const {
    const Value* v = find(name);
    return decode_text(v, name, [&] { return std::get<std::string>(*v); });
}

DbResult<std::int64_t> Row::int64(std::string_view name) const {
    return decode_int64(find(name), name);
}

DbResult<std::string> Row::take_text(std::size_t index, std::string_view name) {
    Value* v = index == npos ? nullptr : &values_[index];
    return decode_text(v, name, [&] { return std::move(std::get<std::string>(*v)); });
}

DbResult<std::int64_t> Row::int64_at(std::size_t index, std::string_view name) const {
    return decode_int64(index == npos ? nullptr : &values_[index], name);
}

}  // namespace kelmora::db
