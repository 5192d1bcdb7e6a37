/*
 * Connects ProfileSekolah and its request body to the shared row and JSON templates; the template
 * implementations are included here, not in the header, so its users do not depend on them.
 */
#include "models/profile_sekolah.hpp"

#include "db/connection.hpp"
#include "db/from_row.hpp"
#include "json/json_reader_impl.hpp"
#include "json/json_writer.hpp"

namespace kelmora::models {

db::DbResult<ProfileSekolah> profile_sekolah_from_row(const db::Row& row) {
    return db::from_row<ProfileSekolah>(row);
}
void profile_sekolah_to_json(std::string& out, const ProfileSekolah& value) {
    json::write(out, value);
}
json::ReadResult<CreateProfileSekolah> create_profile_sekolah_from_json(std::string_view body) {
    return json::read<CreateProfileSekolah>(body);
}

}  // namespace kelmora::models
