#pragma once
// The route builder every resource shares: the collection path with list and create, the item
// path "/:id" with get by id, update and delete, all behind the access check.
#include <string>
#include <string_view>

#include "db/db_pool.hpp"
#include "http/inputs.hpp"
#include "http/router.hpp"

namespace kelmora::routes {

struct ResourceHandlers {
    http::Handler list;
    http::Handler create;
    http::Handler get_by_id;
    http::Handler update;  // may be empty: the item path then offers no PUT
    http::Handler remove;
};

// Registers, in this order: GET and POST on `collection_path`; GET, PUT and DELETE on
// `collection_path` + "/:id"; then puts auth_middleware in front of them all.
http::Router resource_routes(std::string_view collection_path, ResourceHandlers handlers);

// The same for handlers that take the pattern's inputs: the pool; the pool and the JSON body;
// the pool and the id; the pool, the id and the JSON body; the pool and the id.
template <class CreateBody, class UpdateBody>
http::Router resource_routes(std::string_view collection_path, http::ListFn list,
                             http::Task (*create)(db::DbPool&, CreateBody&), http::IdFn get_by_id,
                             http::Task (*update)(db::DbPool&, const std::string&, UpdateBody&),
                             http::IdFn remove) {
    return resource_routes(collection_path,
                           {http::handler(list), http::with_json(create), http::with_id(get_by_id),
                            http::with_id_json(update), http::with_id(remove)});
}

}  // namespace kelmora::routes
