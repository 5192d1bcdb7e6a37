/*
 * Turns the result of an update or delete into an answer, testing for failure first because only a
 * success holds a count.
 */
#include "handlers/resource_handler.hpp"

namespace kelmora::handlers::resource {

http::Response changed_answer(const db::DbResult<std::uint64_t>& changed) {
    if (!changed) return http::db_error_response(changed.error());
    if (*changed == 0) return http::api_message(http::kNotFound, 404);
    return http::api_message(http::kSuccess, 200);
}

}  // namespace kelmora::handlers::resource
