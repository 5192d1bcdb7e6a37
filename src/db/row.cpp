#include "db/row.hpp"

#include <string>

namespace kelmora::db {
namespace {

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

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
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
