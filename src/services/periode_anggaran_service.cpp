/*
 * Creates periods through the shared service and sorts a failed insert into duplicate or other
 * failure.
 */
#include "services/periode_anggaran_service.hpp"

namespace kelmora::services {

namespace {
// SQLite's extended result code of a violated UNIQUE constraint (SQLITE_CONSTRAINT_UNIQUE).
constexpr int kUniqueViolation = 2067;
}  // namespace

// The inner braces fill the ResourceService base.
const PeriodeAnggaranService periode_anggaran_service{
    {repositories::periode_anggaran_repository, models::new_periode_anggaran}};

boost::asio::awaitable<Result<models::PeriodeAnggaran, CreatePeriodeFailure>>
PeriodeAnggaranService::create(db::DbPool& pool, const models::UpdatePeriodeRequest& body) const {
    // This create hides the base's, so the base has to be named; otherwise the call would pick
    // this function again.
    auto created = co_await ResourceService::create(pool, body);
    if (created) co_return std::move(created).value();
    const db::DbError& e = created.error();
    // The code is compared only for errors of kind Database; a different kind with the same number
    // is no duplicate.
    const bool duplicate = e.kind == db::ErrorKind::Database && e.code == kUniqueViolation;
    co_return fail(duplicate ? CreatePeriodeFailure::Duplicate : CreatePeriodeFailure::Database);
}

}  // namespace kelmora::services
