#pragma once
// The browser front end: files below one root directory, for GET and HEAD.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http/dates.hpp"
#include "http/message.hpp"

namespace kelmora::http {

// The directory the front end is served from, relative to the working directory.
inline const std::filesystem::path kStaticRoot = "public/dist";

// Answers `req` from the files below `root`: 405 for methods other than GET and HEAD, the file
// (200, 206, 304, 412, 416), a 307 to the directory's "/" form, or the not-found page
// `root`/index.html with status 404 (an empty 404 when that is missing too). File work runs
// on the blocking pool.
Task serve_static(Request& req, const std::filesystem::path& root);

// The file path that a raw (percent-encoded, query-free) request path names below `root`, or
// nothing when the path is refused: not UTF-8 once decoded, a ".." segment, a drive prefix, a
// segment holding "/", "\" or NUL once decoded. Empty and "." segments are skipped. Looks at
// no file.
std::optional<std::filesystem::path> resolve_static_path(std::string_view raw_path,
                                                         const std::filesystem::path& root);

// The Content-Type for a file name, by its extension.
std::string_view static_content_type(const std::filesystem::path& file);

}  // namespace kelmora::http
