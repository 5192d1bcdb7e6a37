#pragma once
#include <boost/asio/awaitable.hpp>
#include <string>

#include "repositories/kop_sekolah_repository.hpp"
#include "services/resource_service.hpp"

namespace kelmora::services {

// List, get by id and delete as every resource has them.
extern const ResourceService<models::KopSekolah, models::NewKopSekolah> kop_sekolah_service;

// The upload's record: built with new_kop_sekolah, then inserted; gives the record.
boost::asio::awaitable<db::DbResult<models::KopSekolah>> create_kop_sekolah(
    db::DbPool& pool, const std::string& nm_file, const std::string& url_file);

}  // namespace kelmora::services
