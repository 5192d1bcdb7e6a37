#pragma once
// The answers of the resource handlers: the envelope with its messages, and the 500 text answer
// of a failed database step.
#include <boost/mp11/algorithm.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/db_error.hpp"
#include "db/from_row.hpp"
#include "http/answers.hpp"
#include "http/message.hpp"
#include "json/json_writer.hpp"

namespace kelmora::resource {

inline constexpr std::string_view kSuccess = "Success";
inline constexpr std::string_view kDataKosong = "Data kosong";
inline constexpr std::string_view kNotFound = "Data tidak ditemukan";

// The 500 text answer: the database error's display text as the whole body.
http::Response db_error_response(const db::DbError& e);

// The rows as a JSON array of records, written straight from the result block: the same text
// as reading the records and writing them, without building them. The first field that cannot
// be read (in row order, then field order) is the error instead.
template <class Record>
std::optional<db::DbError> write_records(std::string& out, const db::ResultSet& set) {
    const std::size_t n = set.size();
    std::size_t names = 0;  // the keys' share of each object
    boost::mp11::mp_for_each<Fields<Record>>(
        [&](auto d) { names += std::char_traits<char>::length(d.name) + 4; });
    out.reserve(out.size() + set.byte_size() + n * (names + 8) + 2);
    const auto positions = db::column_positions<Record>(set);
    std::optional<db::DbError> err;
    out += '[';
    for (std::size_t r = 0; r < n && !err; ++r) {
        if (r != 0) out += ',';
        out += '{';
        std::size_t i = 0;
        boost::mp11::mp_for_each<Fields<Record>>([&](auto d) {
            const std::size_t at = positions[i++];
            if (err) return;
            if (i > 1) out += ',';
            json::write_key(out, d.name);
            db::SetRow<std::string_view> row{set, r};
            auto v = db::read_cell<FieldType<Record, decltype(d)>>(row, at, d.name);
            if (!v)
                err = std::move(v).error();
            else
                json::write(out, v.value());
        });
        out += '}';
    }
    out += ']';
    return err;
}

// The envelope with `message`, status 200 and the rows as records; a row that cannot be read
// gives the 500 text answer.
template <class Record>
http::Response records_answer(std::string_view message, const db::RecordSet<Record>& records) {
    std::optional<db::DbError> err;
    std::string body = http::envelope_text(
        message, 200, [&](std::string& out) { err = write_records<Record>(out, records.rows()); });
    if (err) return db_error_response(*err);
    return http::json_response(std::move(body));
}

// "Success" with the records, or "Data kosong" with []; a failure is the 500 text answer.
template <class Record>
http::Response list_answer(const db::DbResult<db::RecordSet<Record>>& records) {
    if (!records) return db_error_response(records.error());
    return records_answer(records->empty() ? kDataKosong : kSuccess, *records);
}

// "Success" with the record, or "Data tidak ditemukan" (404) with null.
template <class Record>
http::Response record_answer(const db::DbResult<std::optional<Record>>& record) {
    if (!record) return db_error_response(record.error());
    if (!*record) return http::api_message(kNotFound, 404);
    return http::api_response<Record>(kSuccess, 200, *record);
}

// "Success" (201) with null: the new record is not sent back.
http::Response created_answer(const std::optional<db::DbError>& failure);

// The changed-row count decides: none is "Data tidak ditemukan" (404), any other "Success".
http::Response changed_answer(const db::DbResult<std::uint64_t>& changed);

}  // namespace kelmora::resource
