#pragma once
// Row reading, generic over described records: fields in declaration order, each by its
// column name; text and signed 64-bit integer fields only. The first failing field ends it.
#include <array>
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
using ColumnPositions = std::array<std::size_t, boost::mp11::mp_size<Fields<T>>::value>;

// Where each field's column stands in rows shaped like `row`.
template <class T>
ColumnPositions<T> column_positions(const Row& row) {
    ColumnPositions<T> positions{};
    std::size_t i = 0;
    boost::mp11::mp_for_each<Fields<T>>([&](auto d) { positions[i++] = row.index_of(d.name); });
    return positions;
}

// Reads the record, moving its texts out of `row`.
template <class T>
DbResult<T> take_record(Row& row, const ColumnPositions<T>& positions) {
    T out{};
    std::optional<DbError> err;
    std::size_t i = 0;
    boost::mp11::mp_for_each<Fields<T>>([&](auto d) {
        const std::size_t at = positions[i++];
        if (err) return;
        using F = std::remove_cvref_t<decltype(out.*d.pointer)>;
        if constexpr (std::is_same_v<F, std::string>) {
            auto v = row.take_text(at, d.name);
            if (!v)
                err = std::move(v).error();
            else
                out.*d.pointer = std::move(v).value();
        } else {
            static_assert(std::is_same_v<F, std::int64_t>, "record fields are text or int64");
            auto v = row.int64_at(at, d.name);
            if (!v)
                err = std::move(v).error();
            else
                out.*d.pointer = v.value();
        }
    });
    if (err) return fail(std::move(*err));
    return out;
}

template <class T>
DbResult<T> from_row(Row&& row) {
    return take_record<T>(row, column_positions<T>(row));
}

template <class T>
DbResult<T> from_row(const Row& row) {
    Row copy = row;
    return from_row<T>(std::move(copy));
}

template <class T>
DbResult<std::vector<T>> from_rows(Rows&& rows) {
    std::vector<T> out;
    out.reserve(rows.size());
    if (rows.empty()) return out;
    const auto positions = column_positions<T>(rows.front());
    for (auto& r : rows) {
        auto v = take_record<T>(r, positions);
        if (!v) return fail(std::move(v).error());
        out.push_back(std::move(v).value());
    }
    return out;
}

template <class T>
DbResult<std::vector<T>> from_rows(const Rows& rows) {
    return from_rows<T>(Rows(rows));
}

// Rows fetched on a connection's thread and read as records later, on the thread that uses
// them; the connection is then free sooner.
template <class T>
class RecordSet {
  public:
    explicit RecordSet(ResultSet set = {}) : set_(std::move(set)) {}
    DbResult<std::vector<T>> read() const { return from_rows<T>(set_.rows()); }

  private:
    ResultSet set_;
};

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
