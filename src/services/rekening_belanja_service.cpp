/*
 * Joins the rekening_belanja repository with new_rekening_belanja, which create uses to build
 * records.
 */
#include "services/rekening_belanja_service.hpp"

namespace kelmora::services {

const ResourceService<models::RekeningBelanja> rekening_belanja_service{
    repositories::rekening_belanja_repository, models::new_rekening_belanja};

}  // namespace kelmora::services
