#pragma once
// Row reading, generic over described records: fields in declaration order, each by its
// column name; text and signed 64-bit integer fields only. The first failing field ends it.
#include <boost/mp11/algorithm.hpp>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "db/connection.hpp"
#include "db/row.hpp"
#include "json/described.hpp"

namespace kelmora::db {

template <class T>
DbResult<T> from_row(const Row& row) {
    T out{};
    std::optional<DbError> err;
    boost::mp11::mp_for_each<Fields<T>>([&](auto d) {
        if (err) return;
        using F = std::remove_cvref_t<decltype(out.*d.pointer)>;
        if constexpr (std::is_same_v<F, std::string>) {
            auto v = row.text(d.name);
            if (!v) err = std::move(v).error(); else out.*d.pointer = std::move(v).value();
        } else {
            static_assert(std::is_same_v<F, std::int64_t>, "record fields are text or int64");
            auto v = row.int64(d.name);
            if (!v) err = std::move(v).error(); else out.*d.pointer = v.value();
        }
    });
    if (err) return fail(std::move(*err));
    return out;
}

template <class T>
DbResult<std::vector<T>> from_rows(const Rows& rows) {
    std::vector<T> out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
        auto v = from_row<T>(r);
        if (!v) return fail(std::move(v).error());
        out.push_back(std::move(v).value());
    }
    return out;
}

// Binds the described fields of a value as arguments, in declaration order.
template <class T>
void append_args(const T& value, std::vector<Arg>& args) {
    boost::mp11::mp_for_each<Fields<T>>([&](auto d) {
        const auto& f = value.*d.pointer;
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f)>, std::string>)
            args.emplace_back(std::string_view(f));
        else
            args.emplace_back(static_cast<std::int64_t>(f));
    });
}

}  // namespace kelmora::db
