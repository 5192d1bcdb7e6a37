#pragma once
// The five handler kinds of a resource (list, get by id, create, update, delete), written once
// over a service, and the answers they give.
//
// How a resource uses it:
//   1. models/<word>.hpp: the record and request structs with KELMORA_DESCRIBE (the record's
//      first field is its id), `inline constexpr models::RecordMaker<Record> new_<word>{};`.
//   2. repositories/<word>_repository: `const repositories::ResourceRepository<Record>
//      <word>_repository{{.list = "SELECT ...", .get_by_id = ..., .create = ..., .update = ...,
//      .remove = ...}};` (arguments: see ResourceSql).
//   3. services/<word>_service: `const services::ResourceService<Record> <word>_service{
//      <word>_repository, models::new_<word>};`
//   4. handlers/<word>_handler.hpp: the handlers under the resource's names, e.g.
//      `using Kinds = resource::Handlers<services::rekanan_service, UpdateRekananRequest>;`
//      `inline constexpr auto get_all_rekanan = &Kinds::list;` and so on; or one-line
//      functions calling resource::list / get_by_id / create / update / remove. A kind a
//      resource does differently is written by hand from a service call and the answers below.
//   5. routes/<word>_routes: `return routes::resource_routes("/api/<path>", get_all_<word>,
//      create_<word>, get_by_id_<word>, update_<word>, delete_<word>);`
//      (routes/resource_routes.hpp).
// Nothing here reads the request: the adaptors of http/inputs.hpp take the inputs first.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db_error.hpp"
#include "db/db_pool.hpp"
#include "db/from_row.hpp"
#include "json/json_writer.hpp"
#include "http/answers.hpp"
#include "http/message.hpp"

namespace kelmora::handlers::resource {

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
            using F = std::remove_cvref_t<decltype(std::declval<Record&>().*d.pointer)>;
            if constexpr (std::is_same_v<F, std::string>) {
                auto v = set.text_view_at(r, at, d.name);
                if (!v)
                    err = std::move(v).error();
                else
                    json::write_string(out, v.value());
            } else {
                static_assert(std::is_same_v<F, std::int64_t>, "record fields are text or int64");
                auto v = set.int64_at(r, at, d.name);
                if (!v)
                    err = std::move(v).error();
                else
                    json::write_int(out, v.value());
            }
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
    std::string out;
    out += "{\"message\":";
    json::write_string(out, message);
    out += ",\"status\":200,\"data\":";
    if (auto err = write_records<Record>(out, records.rows())) return http::db_error_response(*err);
    out += '}';
    return http::json_response(std::move(out));
}

// "Success" with the records, or "Data kosong" with []; a failure is the 500 text answer.
template <class Record>
http::Response list_answer(const db::DbResult<db::RecordSet<Record>>& records) {
    if (!records) return http::db_error_response(records.error());
    return records_answer(records->empty() ? http::kDataKosong : http::kSuccess, *records);
}

// "Success" with the record, or "Data tidak ditemukan" (404) with null.
template <class Record>
http::Response record_answer(db::DbResult<std::optional<Record>> record) {
    if (!record) return http::db_error_response(record.error());
    if (!*record) return http::api_message(http::kNotFound, 404);
    return http::api_response<Record>(http::kSuccess, 200, std::move(record).value());
}

// "Success" (201) with null: the new record is not sent back.
template <class Record>
http::Response created_answer(const db::DbResult<Record>& created) {
    if (!created) return http::db_error_response(created.error());
    return http::api_message(http::kSuccess, 201);
}

// The changed-row count decides: none is "Data tidak ditemukan" (404), any other "Success".
http::Response changed_answer(const db::DbResult<std::uint64_t>& changed);

template <class Service>
http::Task list(const Service& service, db::DbPool& pool) {
    co_return list_answer(co_await service.list(pool));
}

template <class Service>
http::Task get_by_id(const Service& service, db::DbPool& pool, const std::string& id) {
    co_return record_answer(co_await service.get_by_id(pool, id));
}

template <class Service, class Body>
http::Task create(const Service& service, db::DbPool& pool, const Body& body) {
    co_return created_answer(co_await service.create(pool, body));
}

template <class Service, class Body>
http::Task update(const Service& service, db::DbPool& pool, const std::string& id,
                  const Body& body) {
    co_return changed_answer(co_await service.update(pool, id, body));
}

template <class Service>
http::Task remove(const Service& service, db::DbPool& pool, const std::string& id) {
    co_return changed_answer(co_await service.remove(pool, id));
}

// The five kinds as plain handler functions over one service object, for a resource that
// departs from the pattern nowhere; the resource's handler unit gives them their names.
template <const auto& service, class CreateBody, class UpdateBody = CreateBody>
struct Handlers {
    static http::Task list(db::DbPool& pool) { return resource::list(service, pool); }
    static http::Task get_by_id(db::DbPool& pool, const std::string& id) {
        return resource::get_by_id(service, pool, id);
    }
    static http::Task create(db::DbPool& pool, CreateBody& body) {
        return resource::create(service, pool, body);
    }
    static http::Task update(db::DbPool& pool, const std::string& id, UpdateBody& body) {
        return resource::update(service, pool, id, body);
    }
    static http::Task remove(db::DbPool& pool, const std::string& id) {
        return resource::remove(service, pool, id);
    }
};

}  // namespace kelmora::handlers::resource
