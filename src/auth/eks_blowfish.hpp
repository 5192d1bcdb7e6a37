#pragma once
// bcrypt's expensive key schedule over explicit key bytes. libxcrypt reads the password as a C
// string; this path serves the passwords whose first 72 bytes hold a zero byte.
#include <array>
#include <cstdint>
#include <span>

namespace kelmora::auth {

inline constexpr std::size_t kBcryptSaltBytes = 16;
inline constexpr std::size_t kBcryptHashBytes = 23;

// The 23 bytes that bcrypt writes after the salt. `key` is the password's bytes with the
// terminating zero, at most 72 bytes and not empty; `cost` is 4 to 31.
std::array<std::uint8_t, kBcryptHashBytes> eks_blowfish_hash(
    std::span<const std::uint8_t> key, const std::array<std::uint8_t, kBcryptSaltBytes>& salt,
    unsigned cost);

}  // namespace kelmora::auth
