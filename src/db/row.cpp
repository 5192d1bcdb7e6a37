#include "db/row.hpp"
#include "json/text.hpp"

#include <string>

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

std::string mismatch(const char* expected, const Value& found) {
    return std::string("mismatched types; expected ") + expected + ", found " +
           storage_class(found);
}

}  // namespace

const Value* Row::find(std::string_view name) const {
    const auto& cols = *columns_;
    for (std::size_t i = 0; i < cols.size() && i < values_.size(); ++i)
        if (cols[i] == name) return &values_[i];
    return nullptr;
}

DbResult<std::string> Row::text(std::string_view name) const {
    const Value* v = find(name);
    if (!v) return fail(column_not_found(name));
    if (std::holds_alternative<Null>(*v)) return std::string();
    if (const auto* s = std::get_if<std::string>(v)) {
        if (!valid_utf8(*s)) return fail(column_decode(name, "invalid UTF-8 in TEXT value"));
        return *s;
    }
    return fail(column_decode(name, mismatch("TEXT", *v)));
}

DbResult<std::int64_t> Row::int64(std::string_view name) const {
    const Value* v = find(name);
    if (!v) return fail(column_not_found(name));
    if (std::holds_alternative<Null>(*v)) return std::int64_t{0};
    if (const auto* i = std::get_if<std::int64_t>(v)) return *i;
    return fail(column_decode(name, mismatch("INTEGER", *v)));
}

}  // namespace kelmora::db
