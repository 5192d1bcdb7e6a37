/*
 * Binds the profile_sekolah handlers to "/api/profilesekolah" and its item path, behind the access
 * check.
 */
#include "routes/profile_sekolah_routes.hpp"

#include "handlers/profile_sekolah_handler.hpp"
#include "routes/resource_routes.hpp"

namespace kelmora::routes {

http::Router profile_sekolah_routes() {
    using namespace handlers;
    // The JSON body types are deduced from the signatures of the create and update handlers.
    return resource_routes("/api/profilesekolah", get_all_profile_sekolah, create_profile_sekolah,
                           get_by_id_profile_sekolah, update_profile_sekolah,
                           delete_profile_sekolah);
}

}  // namespace kelmora::routes
