/*
 * Serves the letterhead images: list, get and delete go to the shared resource handlers, while the
 * upload is written out here. The upload reads the multipart body part by part, checks each file's
 * extension, stores the bytes under a new name and, after the last part, creates the database
 * record. A failure at any step ends the upload with a plain text answer before the record is
 * made.
 */
#include "handlers/kop_sekolah_handler.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "handlers/resource_handler.hpp"
#include "http/answers.hpp"
#include "http/multipart.hpp"
#include "models/uuid.hpp"
#include "services/kop_sekolah_service.hpp"

namespace kelmora::handlers {

using services::kop_sekolah_service;

namespace {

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
    // The comparison is exact: kop.png passes, but kop.PNG and kop.jpeg (tail "jpeg") are refused.
    // The size check also keeps substr from a start before the beginning.
    if (filename.size() < 4) return std::nullopt;
    const auto tail = filename.substr(filename.size() - 4);
    if (tail == ".png") return "png";
    if (tail == ".jpg") return "jpg";
    return std::nullopt;
}

// Reads errno as it stands, so call it straight after the failed call, before anything else can
// change errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// Creates or truncates the file and writes every byte.
std::error_code write_whole_file(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return last_error();
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One write may take fewer bytes than asked. With 10000 bytes and a first write of 4096,
        // the next starts at offset 4096 with 5904 left.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // A signal came before any byte was written, so the same range is tried again.
            if (errno == EINTR) continue;
            // Taken before the close, which could overwrite errno.
            const auto ec = last_error();
            ::close(fd);
            return ec;
        }
        done += static_cast<std::size_t>(n);
    }
    // A delayed write error may show up only at close, so a failed close counts as a failed write.
    if (::close(fd) != 0) return last_error();
    return {};
}

http::Response parse_error() {
    return http::text_response(400, std::string(kParseError));
}

}  // namespace

http::Task get_all_kop_sekolah(db::DbPool& pool) {
    return resource::list(kop_sekolah_service, pool);
}

http::Task get_by_id_kop_sekolah(db::DbPool& pool, const std::string& id) {
    return resource::get_by_id(kop_sekolah_service, pool, id);
}

http::Task upload_kop_sekolah(http::Request& req, db::DbPool& pool) {
    auto boundary = http::multipart_boundary(req.header("Content-Type"));
    if (!boundary) co_return http::text_response(400, std::string(kInvalidBoundary));
    http::MultipartReader reader(*req.body, *boundary);

    // Both stay empty until a file is stored and are then set together, so testing nm_file alone
    // after the loop is enough.
    std::optional<std::string> nm_file;
    std::optional<std::string> url_file;
    for (;;) {
        auto part = co_await reader.next_part();
        // The outer layer tells a parse failure; an empty inner value marks the end of the parts.
        // next_chunk() below follows the same scheme for the bytes of one part.
        if (!part) co_return parse_error();
        if (!*part) break;
        const auto& filename = (*part)->filename;
        if (!filename) continue;  // not a file: skipped unread by the next next_part()
        // Checked before any content is read, so a refused file is not gathered in memory.
        const auto extension = image_extension(*filename);
        if (!extension) co_return http::text_response(400, std::string(kInvalidFormat));

        std::string content;
        for (;;) {
            auto chunk = co_await reader.next_chunk();
            if (!chunk) co_return parse_error();
            if (!*chunk) break;
            content += **chunk;
        }

        // A new UUID for each file keeps two uploads with the same client name from overwriting
        // each other.
        const std::string stored = models::new_uuid_v4() + "." + std::string(*extension);
        // Blocking on purpose: the file is small and written at once.
        std::error_code ec;
        // A directory that already exists is no error here. The path is relative, so it depends on
        // the process's working directory.
        std::filesystem::create_directories(std::string(kUploadDirectory), ec);
        if (ec) co_return http::text_response(500, ec.message());
        ec = write_whole_file(std::string(kUploadDirectory) + "/" + stored, content);
        if (ec) co_return http::text_response(500, std::string(kUploadFailed) + ec.message());
        nm_file = stored;
        // The recorded URL leaves out the leading public/dist/ of the path on disk.
        url_file = std::string(kUrlPrefix) + stored;
    }
    if (!nm_file) co_return http::text_response(400, std::string(kNoFile));

    // Runs only after the file has been written and closed, so the record does not name a file
    // still being stored.
    auto created = co_await services::create_kop_sekolah(pool, *nm_file, *url_file);
    co_return resource::created_answer(created);
}

http::Task delete_kop_sekolah(db::DbPool& pool, const std::string& id) {
    return resource::remove(kop_sekolah_service, pool, id);
}

}  // namespace kelmora::handlers
