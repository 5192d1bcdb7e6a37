#pragma once
// The service steps every resource shares. List, get by id, update and delete hand their
// arguments to the repository and return its result; the create builds the new record with the
// record's constructor (a new id and copies of the body's values) and has it inserted.
#include <boost/asio/awaitable.hpp>
#include <string>

#include "models/record.hpp"
#include "repositories/resource_repository.hpp"

namespace kelmora::services {

template <class Record, class Make = models::RecordMaker<Record>>
struct ResourceService {
    using Repository = repositories::ResourceRepository<Record>;
    const Repository& repository;
    [[no_unique_address]] Make make{};  // the record's constructor

    auto list(db::DbPool& pool) const { return repository.list(pool); }
    auto get_by_id(db::DbPool& pool, const std::string& id) const {
        return repository.get_by_id(pool, id);
    }
    // The body's fields, in order, are the record's fields after its id.
    template <class Body>
    boost::asio::awaitable<db::DbResult<Record>> create(db::DbPool& pool, const Body& body) const {
        Record record = models::apply_fields(make, body);
        auto inserted = co_await repository.create(pool, record);
        if (!inserted) co_return fail(std::move(inserted).error());
        co_return record;
    }
    template <class Body>
    auto update(db::DbPool& pool, const std::string& id, const Body& body) const {
        return repository.update(pool, id, body);
    }
    auto remove(db::DbPool& pool, const std::string& id) const {
        return repository.remove(pool, id);
    }
};

}  // namespace kelmora::services
