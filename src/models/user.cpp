/*
 * Builds user records and login answers. A new account gets a random id and a hashed password, a
 * database row becomes a User, and user_response copies the four fields that leave the password
 * hash behind.
 */
#include "models/user.hpp"

#include "auth/password.hpp"
#include "db/connection.hpp"  // from_row.hpp uses db::Arg
#include "db/from_row.hpp"
#include "models/uuid.hpp"

namespace kelmora::models {

User new_user(std::string_view username, std::string_view password, std::string_view level,
              std::string_view nama) {
    return User{new_uuid_v4(), std::string(username), auth::hash_password(password),
                std::string(level), std::string(nama)};
}

db::DbResult<User> user_from_row(const db::Row& row) {
    return db::from_row<User>(row);
}

UserResponse user_response(const User& user) {
    return UserResponse{user.id, user.username, user.level, user.nama};
}

AuthResponse auth_response_success(LoginResponse data) {
    return AuthResponse{200, "Success", std::move(data)};
}

AuthResponse auth_response_error(std::string_view message) {
    // The 403 is fixed whatever the message says, and the data stays empty.
    return AuthResponse{403, std::string(message), std::nullopt};
}

}  // namespace kelmora::models
