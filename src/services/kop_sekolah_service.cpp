/*
 * Builds a letterhead record from a file's name and address and inserts it.
 */
#include "services/kop_sekolah_service.hpp"

namespace kelmora::services {

const ResourceService<models::KopSekolah, models::NewKopSekolah> kop_sekolah_service{
    repositories::kop_sekolah_repository, models::new_kop_sekolah};

boost::asio::awaitable<db::DbResult<models::KopSekolah>> create_kop_sekolah(
    db::DbPool& pool, const std::string& nm_file, const std::string& url_file) {
    // The record is complete before the insert, so it can be returned without reading the row
    // back.
    models::KopSekolah record = kop_sekolah_service.make(nm_file, url_file);
    auto inserted = co_await kop_sekolah_service.repository.create(pool, record);
    // The repository's error is passed on as it is.
    if (!inserted) co_return fail(std::move(inserted).error());
    co_return record;
}

}  // namespace kelmora::services
