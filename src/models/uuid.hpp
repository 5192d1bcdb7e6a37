#pragma once
// Record ids: random version-4 UUIDs.
#include <string>

namespace kelmora::models {

// 16 bytes from the operating system's random source with the version-4 and RFC 4122 variant
// bits set, as 36 lower-case hexadecimal characters with hyphens.
std::string new_uuid_v4();

}  // namespace kelmora::models
