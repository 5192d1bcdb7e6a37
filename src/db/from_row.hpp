#pragma once
// Row reading, generic over described records: fields in declaration order, each by its
// column name; text and signed 64-bit integer fields only. The first failing field ends it.
#include <array>
#include <boost/mp11/algorithm.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/describe.hpp"
#include "db/connection.hpp"
#include "db/row.hpp"

namespace kelmora::db {

template <class T>
using ColumnPositions = std::array<std::size_t, boost::mp11::mp_size<Fields<T>>::value>;

// Where each field's column stands in the rows of `set`.
template <class T>
ColumnPositions<T> column_positions(const ResultSet& set) {
    ColumnPositions<T> positions{};
    std::size_t i = 0;
    boost::mp11::mp_for_each<Fields<T>>([&](auto d) { positions[i++] = set.index_of(d.name); });
    return positions;
}

// One row of a ResultSet. `Text` is std::string (texts copied out) or std::string_view (read in
// place, valid while the block lives).
template <class Text>
struct SetRow {
    const ResultSet& set;
    std::size_t row;
    DbResult<Text> take_text(std::size_t at, std::string_view name) const {
        if constexpr (std::is_same_v<Text, std::string_view>)
            return set.text_view_at(row, at, name);
        else
            return set.text_at(row, at, name);
    }
    DbResult<std::int64_t> int64_at(std::size_t at, std::string_view name) const {
        return set.int64_at(row, at, name);
    }
};

// The one place where a record field's kind decides how its column is read: text fields as
// text, integer fields as signed 64-bit integers; a record has no other kind of field.
template <class F, class Source>
auto read_cell(Source& row, std::size_t at, std::string_view name) {
    if constexpr (std::is_same_v<F, std::string>) {
        return row.take_text(at, name);
    } else {
        static_assert(std::is_same_v<F, std::int64_t>, "record fields are text or int64");
        return row.int64_at(at, name);
    }
}

// Reads the record from one row.
template <class T, class Source>
DbResult<T> take_record(Source& row, const ColumnPositions<T>& positions) {
    T out{};
    std::optional<DbError> err;
    std::size_t i = 0;
    boost::mp11::mp_for_each<Fields<T>>([&](auto d) {
        const std::size_t at = positions[i++];
        if (err) return;
        auto v = read_cell<FieldType<T, decltype(d)>>(row, at, d.name);
        if (!v)
            err = std::move(v).error();
        else
            out.*d.pointer = std::move(v).value();
    });
    if (err) return fail(std::move(*err));
    return out;
}

// Every row of the block as a record, read straight from it.
template <class T>
DbResult<std::vector<T>> from_set(const ResultSet& set) {
    std::vector<T> out;
    const std::size_t n = set.size();
    out.reserve(n);
    if (n == 0) return out;
    const auto positions = column_positions<T>(set);
    for (std::size_t i = 0; i < n; ++i) {
        SetRow<std::string> row{set, i};
        auto v = take_record<T>(row, positions);
        if (!v) return fail(std::move(v).error());
        out.push_back(std::move(v).value());
    }
    return out;
}

// The first row of the block as a record, or nothing when it has none.
template <class T>
DbResult<std::optional<T>> first_from_set(const ResultSet& set) {
    if (set.size() == 0) return std::optional<T>();
    SetRow<std::string> row{set, 0};
    auto v = take_record<T>(row, column_positions<T>(set));
    if (!v) return fail(std::move(v).error());
    return std::optional<T>(std::move(v).value());
}

// Rows fetched on a connection's thread and read as records later, on the thread that uses
// them; the connection is then free sooner.
template <class T>
class RecordSet {
  public:
    explicit RecordSet(ResultSet set = {}) : set_(std::move(set)) {}
    DbResult<std::vector<T>> read() const { return from_set<T>(set_); }
    bool empty() const { return set_.size() == 0; }
    const ResultSet& rows() const { return set_; }

  private:
    ResultSet set_;
};

// Binds the described fields of a value as arguments, in declaration order.
template <class T>
void append_args(const T& value, std::vector<Arg>& args) {
    // A text converts to the argument's text view, an integer to its integer.
    boost::mp11::mp_for_each<Fields<T>>([&](auto d) { args.emplace_back(value.*d.pointer); });
}

}  // namespace kelmora::db
