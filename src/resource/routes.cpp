/*
 * Deletes a row by its id and builds the router that ties a resource's handlers to its collection
 * and item paths.
 */
#include "resource/routes.hpp"

namespace kelmora::resource {

http::Task remove(db::DbPool& pool, const Sql& sql, const std::string& id) {
    // text_arg only views id, so the string behind the reference must live until the delete has
    // finished.
    co_return changed_answer(co_await execute(pool, sql.remove, text_arg(id)));
}

http::Handler remove_handler(db::DbPool& pool, const Sql& sql) {
    return http::with_id([&pool, &sql](const std::string& id) { return remove(pool, sql, id); });
}

http::Router routes(std::string_view collection_path, Group handlers) {
    // A collection path of "/items" gives "/items/:id" here.
    const std::string item_path = std::string(collection_path) + "/:id";
    http::Router router;
    router.get(collection_path, std::move(handlers.list))
        .post(collection_path, std::move(handlers.create));
    router.get(item_path, std::move(handlers.get_by_id));
    if (handlers.update) router.put(item_path, std::move(handlers.update));
    router.del(item_path, std::move(handlers.remove));
    return router;
}

}  // namespace kelmora::resource
