/*
 * Takes letterhead images uploaded as multipart/form-data, stores them on disk under fresh UUID
 * names and records the upload in the KopSekolah table. The upload handler pulls the parts one
 * after another: a part with a file name has its extension checked, is gathered in memory and
 * written out, and leaves its stored name and address behind. After the last part the record is
 * built from these two and inserted. Until the insert, a failure ends the request with a 400 or
 * 500 answer. List, read and delete come from the shared resource handlers.
 */
#include "school/letterheads.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "http/answers.hpp"
#include "http/multipart.hpp"
#include "resource/routes.hpp"
#include "school/school.hpp"

namespace kelmora::school {

// Each statement stands whole, as the database receives it; letterheads are never changed.
// clang-format off
constexpr resource::Sql kop_sekolah_sql{
    .list = "SELECT id, nm_file, url_file, created_at FROM KopSekolah ORDER BY created_at DESC",
    .get_by_id = "SELECT id, nm_file, url_file, created_at FROM KopSekolah WHERE id = ?",
    .create = "INSERT INTO KopSekolah (id, nm_file, url_file, created_at) VALUES (?, ?, ?, ?)",
    .update = {},
    .remove = "DELETE FROM KopSekolah WHERE id = ?",
};
// clang-format on

namespace {

// A relative path, resolved against the working directory of the process. The address prefix below
// is the same path without "public/dist/", so the two must change together.
constexpr std::string_view kUploadDirectory = "public/dist/uploads/kop_sekolah";
constexpr std::string_view kUrlPrefix = "uploads/kop_sekolah/";

constexpr std::string_view kInvalidBoundary =
    "Invalid `boundary` for `multipart/form-data` request";
constexpr std::string_view kParseError = "Error parsing `multipart/form-data` request";
constexpr std::string_view kInvalidFormat = "Format file tidak valid";
constexpr std::string_view kNoFile = "File tidak ditemukan";
constexpr std::string_view kUploadFailed = "Gagal upload file: ";

// The stored file's extension, or nothing when the client's file name is refused. The
// extension is one of our own constants, so no client text reaches a path.
std::optional<std::string_view> image_extension(std::string_view filename) {
    // For a shorter name size() - 4 would wrap round to a huge offset and substr would throw.
    if (filename.size() < 4) return std::nullopt;
    const auto tail = filename.substr(filename.size() - 4);
    // The match is exact: "logo.png" gives "png", while "logo.PNG" and "logo.jpeg" give nothing.
    if (tail == ".png") return "png";
    if (tail == ".jpg") return "jpg";
    return std::nullopt;
}

// Reads errno, so it has to run right after the failed call, before another call can change it.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// Creates or truncates the file and writes every byte.
std::error_code write_whole_file(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return last_error();
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part of the bytes; done marks where the next call goes on.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // A signal came before anything was written, so the same range is tried again.
            if (errno == EINTR) continue;
            // Kept before close, which can overwrite errno.
            const auto ec = last_error();
            ::close(fd);
            return ec;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0) return last_error();
    return {};
}

http::Response parse_error() {
    return http::text_response(400, std::string(kParseError));
}

}  // namespace

std::string format_created_at(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // Rounding down keeps the fraction from going negative before 1970: half a second before the
    // epoch gives second -1 and 500,000,000 nanoseconds.
    const auto secs = floor<seconds>(t);
    const auto nanos = duration_cast<nanoseconds>(t - secs).count();
    const std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
    std::tm tm{};
    ::gmtime_r(&tt, &tm);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out(buf, static_cast<std::size_t>(n));
    // 120 ms gives ".120", 1.5 ms gives ".001500" and 1 ns gives ".000000001"; a whole second adds
    // nothing.
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0)
            n = std::snprintf(buf, sizeof buf, ".%03lld",
                              static_cast<long long>(nanos / 1'000'000));
        else if (nanos % 1'000 == 0)
            n = std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(nanos / 1'000));
        else
            n = std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
        out.append(buf, static_cast<std::size_t>(n));
    }
    // In ASCII "+" comes before "." and the digits, so a whole second sorts ahead of the same
    // second with a fraction; "Z" would sort after it.
    out += "+00:00";
    return out;
}

KopSekolah new_kop_sekolah(const std::string& nm_file, const std::string& url_file) {
    return KopSekolah{resource::new_uuid_v4(), nm_file, url_file,
                      format_created_at(std::chrono::system_clock::now())};
}

namespace {

// The multipart upload reads the request body itself.
http::Task upload_kop_sekolah(http::Request& req, db::DbPool& pool) {
    auto boundary = http::multipart_boundary(req.header("Content-Type"));
    if (!boundary) co_return http::text_response(400, std::string(kInvalidBoundary));
    http::MultipartReader reader(*req.body, *boundary);

    std::optional<std::string> nm_file;
    std::optional<std::string> url_file;
    for (;;) {
        auto part = co_await reader.next_part();
        // Two layers: an empty outer result is a failed read, an empty inner one is the regular
        // end of the parts. The chunks below work the same way.
        if (!part) co_return parse_error();
        if (!*part) break;
        const auto& filename = (*part)->filename;
        if (!filename) continue;  // not a file: skipped unread by the next next_part()
        const auto extension = image_extension(*filename);
        if (!extension) co_return http::text_response(400, std::string(kInvalidFormat));

        std::string content;
        for (;;) {
            auto chunk = co_await reader.next_chunk();
            if (!chunk) co_return parse_error();
            if (!*chunk) break;
            content += **chunk;
        }

        // This UUID names only the file; new_kop_sekolah draws another one for the record's id.
        const std::string stored = resource::new_uuid_v4() + "." + std::string(*extension);
        // Blocking on purpose: the file is small and written at once.
        std::error_code ec;
        // A directory that exists already is no error here, so this can run on each upload.
        std::filesystem::create_directories(std::string(kUploadDirectory), ec);
        if (ec) co_return http::text_response(500, ec.message());
        ec = write_whole_file(std::string(kUploadDirectory) + "/" + stored, content);
        if (ec) co_return http::text_response(500, std::string(kUploadFailed) + ec.message());
        nm_file = stored;
        url_file = std::string(kUrlPrefix) + stored;
    }
    // Still empty when no part carried a file name.
    if (!nm_file) co_return http::text_response(400, std::string(kNoFile));

    // Both values are set together, so the check of nm_file covers url_file too.
    const KopSekolah record = new_kop_sekolah(*nm_file, *url_file);
    auto inserted =
        co_await resource::execute(pool, kop_sekolah_sql.create, resource::args_of(record));
    // created_answer gets no error after a successful insert, otherwise the one from the database.
    co_return resource::created_answer(inserted ? std::nullopt
                                                : std::optional(std::move(inserted).error()));
}

}  // namespace

// Letterheads are uploaded, never changed: no PUT on the item path.
http::Router kop_sekolah_routes(db::DbPool& pool) {
    const auto& sql = kop_sekolah_sql;
    // The lambda is not a coroutine itself: it passes pool on by reference, so the running task
    // does not depend on the lambda's own capture.
    return resource::routes("/api/kopsekolah",
                            {resource::list_handler<KopSekolah>(pool, sql),
                             [&pool](http::Request& req) { return upload_kop_sekolah(req, pool); },
                             resource::get_by_id_handler<KopSekolah>(pool, sql),
                             {},
                             resource::remove_handler(pool, sql)});
}

}  // namespace kelmora::school
