/*
 * Joins the rekanan repository with new_rekanan, which create uses to build records.
 */
#include "services/rekanan_service.hpp"

namespace kelmora::services {

const ResourceService<models::Rekanan> rekanan_service{repositories::rekanan_repository,
                                                       models::new_rekanan};

}  // namespace kelmora::services
