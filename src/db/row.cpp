#include "db/row.hpp"

#include <string>

#include "json/text.hpp"

namespace kelmora::db {
namespace {

using json::valid_utf8;

const char* storage_class(const Value& v) {
    switch (v.index()) {
        case 0:
            return "NULL";
        case 1:
            return "INTEGER";
        case 2:
            return "REAL";
        case 3:
            return "TEXT";
        default:
            return "BLOB";
    }
}

std::string mismatch(const char* expected, const char* found) {
    return std::string("mismatched types; expected ") + expected + ", found " + found;
}

std::string mismatch(const char* expected, const Value& found) {
    return mismatch(expected, storage_class(found));
}

const char* storage_class(ResultSet::Kind kind) {
    switch (kind) {
        case ResultSet::Kind::Null:
            return "NULL";
        case ResultSet::Kind::Integer:
            return "INTEGER";
        case ResultSet::Kind::Real:
            return "REAL";
        case ResultSet::Kind::Text:
            return "TEXT";
        default:
            return "BLOB";
    }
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

namespace {

template <class Text>
DbResult<std::string> decode_text(const Value* v, std::string_view name, Text&& take) {
    if (!v) return fail(column_not_found(name));
    if (std::holds_alternative<Null>(*v)) return std::string();
    if (const auto* s = std::get_if<std::string>(v)) {
        if (!valid_utf8(*s)) return fail(column_decode(name, "invalid UTF-8 in TEXT value"));
        return take();
    }
    return fail(column_decode(name, mismatch("TEXT", *v)));
}

DbResult<std::int64_t> decode_int64(const Value* v, std::string_view name) {
    if (!v) return fail(column_not_found(name));
    if (std::holds_alternative<Null>(*v)) return std::int64_t{0};
    if (const auto* i = std::get_if<std::int64_t>(v)) return *i;
    return fail(column_decode(name, mismatch("INTEGER", *v)));
}

}  // namespace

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
    if (c.kind == Kind::Null) return std::string_view();
    if (c.kind != Kind::Text)
        return fail(column_decode(name, mismatch("TEXT", storage_class(c.kind))));
    std::string_view text(bytes_.data() + c.offset, c.size);
    if (!valid_utf8(text)) return fail(column_decode(name, "invalid UTF-8 in TEXT value"));
    return text;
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
    if (c.kind == Kind::Null) return std::int64_t{0};
    if (c.kind != Kind::Integer)
        return fail(column_decode(name, mismatch("INTEGER", storage_class(c.kind))));
    return c.integer;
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
