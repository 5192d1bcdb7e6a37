#include "routes/kop_sekolah_routes.hpp"

#include "handlers/kop_sekolah_handler.hpp"
#include "http/inputs.hpp"
#include "routes/resource_routes.hpp"

namespace kelmora::routes {

// Letterheads are uploaded, never changed: no PUT on the item path.
http::Router kop_sekolah_routes() {
    using namespace handlers;
    return resource_routes("/api/kopsekolah", {http::handler(get_all_kop_sekolah),
                                               upload_kop_sekolah,
                                               http::with_id(get_by_id_kop_sekolah),
                                               {},
                                               http::with_id(delete_kop_sekolah)});
}

}  // namespace kelmora::routes
