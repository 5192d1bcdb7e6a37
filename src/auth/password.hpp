#pragma once
// bcrypt password hashes: "$2b$" with a fresh salt for new accounts; "$2a$", "$2b$", "$2x$" and
// "$2y$" all computed alike when checking. The password counts as its bytes plus one zero
// byte, cut to 72 bytes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelmora::auth {

enum class PasswordCheck { Match, Mismatch, Error };

inline constexpr unsigned kPasswordCost = 12;

// The hash of a password that belongs to no account, at the cost that accounts get. A login
// for a user name without an account is checked against it, so that its answer takes as long
// as one for a name that has an account and the time does not tell which names exist.
inline constexpr std::string_view kNoAccountHash =
    "$2b$12$IqT4gfWX51miph/lNNlhGuJtwkC4dW0AJrwHd7cVoulpAw6/siVa.";

// The 60-character "$2b$" text at `cost` (4 to 31) with 16 fresh bytes from the operating
// system's random source as the salt.
std::string hash_password(std::string_view password, unsigned cost = kPasswordCost);

// The same with a given salt.
std::string hash_password_with_salt(std::string_view password, unsigned cost,
                                    const std::array<std::uint8_t, 16>& salt);

// Recomputes the stored hash and compares in constant time. A stored text that is not bcrypt
// (form, version, cost, salt or hash part) is an Error, never a Mismatch.
PasswordCheck verify_password(std::string_view password, std::string_view stored_hash);

}  // namespace kelmora::auth
