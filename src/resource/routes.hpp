#pragma once
// The one resource pattern: the five handler kinds (list, get by id, create, update, delete)
// over a resource's statements, and its route group. A resource declares its record, its request
// types and its Sql; one that departs from the pattern replaces that kind in its Group.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "db/db_pool.hpp"
#include "http/inputs.hpp"
#include "http/router.hpp"
#include "resource/answers.hpp"
#include "resource/record.hpp"
#include "resource/store.hpp"

namespace kelmora::resource {

// Inserts a new record built from the body's values (a new id first); gives the failure.
template <class Record, class Body>
Awaitable<std::optional<db::DbError>> insert(db::DbPool& pool, const Sql& sql, const Body& body) {
    const Record record = apply_fields(RecordMaker<Record>{}, body);
    auto inserted = co_await execute(pool, sql.create, args_of(record));
    if (!inserted) co_return std::move(inserted).error();
    co_return std::nullopt;
}

template <class Record>
http::Task list(db::DbPool& pool, const Sql& sql) {
    co_return list_answer(co_await fetch_records<Record>(pool, sql.list, {}));
}

template <class Record>
http::Task get_by_id(db::DbPool& pool, const Sql& sql, const std::string& id) {
    co_return record_answer(co_await fetch_record<Record>(pool, sql.get_by_id, text_arg(id)));
}

template <class Record, class Body>
http::Task create(db::DbPool& pool, const Sql& sql, const Body& body) {
    co_return created_answer(co_await insert<Record>(pool, sql, body));
}

// The body's fields in order, then the id; the id itself is never written.
template <class Body>
http::Task update(db::DbPool& pool, const Sql& sql, const std::string& id, const Body& body) {
    auto args = args_of(body);
    args.emplace_back(std::string_view(id));
    co_return changed_answer(co_await execute(pool, sql.update, std::move(args)));
}

http::Task remove(db::DbPool& pool, const Sql& sql, const std::string& id);

// The handlers of one group; an empty update leaves the item path without PUT.
struct Group {
    http::Handler list;
    http::Handler create;
    http::Handler get_by_id;
    http::Handler update;
    http::Handler remove;
};

// Each kind as a route handler on `sql`; `pool` and `sql` outlive the router.
template <class Record>
http::Handler list_handler(db::DbPool& pool, const Sql& sql) {
    return http::no_input([&pool, &sql] { return list<Record>(pool, sql); });
}
template <class Record, class Body>
http::Handler create_handler(db::DbPool& pool, const Sql& sql) {
    return http::with_json<Body>(
        [&pool, &sql](Body& body) { return create<Record>(pool, sql, body); });
}
template <class Record>
http::Handler get_by_id_handler(db::DbPool& pool, const Sql& sql) {
    return http::with_id(
        [&pool, &sql](const std::string& id) { return get_by_id<Record>(pool, sql, id); });
}
template <class Body>
http::Handler update_handler(db::DbPool& pool, const Sql& sql) {
    return http::with_id_json<Body>(
        [&pool, &sql](const std::string& id, Body& body) { return update(pool, sql, id, body); });
}
http::Handler remove_handler(db::DbPool& pool, const Sql& sql);

// The five kinds of a resource that departs from the pattern nowhere.
template <class Record, class CreateBody, class UpdateBody = CreateBody>
Group kinds(db::DbPool& pool, const Sql& sql) {
    return {list_handler<Record>(pool, sql), create_handler<Record, CreateBody>(pool, sql),
            get_by_id_handler<Record>(pool, sql), update_handler<UpdateBody>(pool, sql),
            remove_handler(pool, sql)};
}

// Registers, in this order: GET and POST on `collection_path`; GET, PUT and DELETE on
// `collection_path` + "/:id".
http::Router routes(std::string_view collection_path, Group handlers);

template <class Record, class CreateBody, class UpdateBody = CreateBody>
http::Router routes(std::string_view collection_path, db::DbPool& pool, const Sql& sql) {
    return routes(collection_path, kinds<Record, CreateBody, UpdateBody>(pool, sql));
}

}  // namespace kelmora::resource
