/*
 * Turns the outcome of a database write into a response, testing for failure before anything else.
 */
#include "resource/answers.hpp"

namespace kelmora::resource {

http::Response db_error_response(const db::DbError& e) {
    return http::text_response(500, e.text);
}

http::Response created_answer(const std::optional<db::DbError>& failure) {
    if (failure) return db_error_response(*failure);
    return http::api_message(kSuccess, 201);
}

http::Response changed_answer(const db::DbResult<std::uint64_t>& changed) {
    if (!changed) return db_error_response(changed.error());
    // An id that matches no row changes 0 rows and ends here; a count of 1 goes on to the 200.
    if (*changed == 0) return http::api_message(kNotFound, 404);
    return http::api_message(kSuccess, 200);
}

}  // namespace kelmora::resource
