#include "handlers/periode_anggaran_handler.hpp"

#include "http/answers.hpp"

namespace kelmora::handlers {

// Every failure of the insert gets an envelope whose "status" is also the HTTP status.
http::Task create_periode_anggaran(db::DbPool& pool, models::UpdatePeriodeRequest& body) {
    auto created = co_await services::periode_anggaran_service.create(pool, body);
    if (created) co_return http::api_message(http::kSuccess, 201);
    if (created.error() == services::CreatePeriodeFailure::Duplicate)
        co_return http::api_message("Duplicate periode", 400, 400);
    co_return http::api_message("Terjadi kesalahan pada database", 500, 500);
}

}  // namespace kelmora::handlers
