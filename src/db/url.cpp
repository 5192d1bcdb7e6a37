#include "db/url.hpp"

#include <algorithm>
#include <atomic>

#include "core/text.hpp"

namespace kelmora::db {
namespace {

constexpr std::string_view kAllowedQueryKeys[] = {"mode", "cache", "immutable", "vfs"};
// The path part of a SQLite "file:" URI: the characters that SQLite would read as syntax
// ("%", "?", "#") and anything outside printable ASCII are escaped.
std::string uri_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = path.starts_with('/') ? "file://" : "file:";
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || ch == '%' || ch == '?' || ch == '#') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

DbError configuration_error(std::string text) {
    return {ErrorKind::Configuration, 0, "error with configuration: " + std::move(text)};
}

}  // namespace

DbResult<PoolOptions> parse_database_url(std::string_view url) {
    if (url.starts_with("sqlite://"))
        url.remove_prefix(9);
    else if (url.starts_with("sqlite:"))
        url.remove_prefix(7);

    std::string_view raw_path = url, query;
    bool has_query = false;
    if (auto q = url.find('?'); q != std::string_view::npos) {
        raw_path = url.substr(0, q);
        query = url.substr(q + 1);
        has_query = true;
    }

    std::string mode, vfs;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        std::string key = percent_decode(pair.substr(0, eq));
        std::string value =
            eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
        if (std::find(std::begin(kAllowedQueryKeys), std::end(kAllowedQueryKeys), key) ==
            std::end(kAllowedQueryKeys))
            return fail(configuration_error("unknown query parameter `" + key +
                                            "` while parsing connection URL"));
        if (key == "mode") mode = value;
        if (key == "vfs") vfs = value;
    }

    PoolOptions options;
    std::string path = percent_decode(raw_path);
    if (path == ":memory:" || mode == "memory") {
        // Every connection of the pool must see the same in-memory database, so it gets a
        // name of its own in the shared cache, whatever cache the URL asked for.
        static std::atomic<unsigned> counter{0};
        options.filename =
            "file:kelmora-memory-" + std::to_string(counter++) + "?mode=memory&cache=shared";
        if (!vfs.empty()) options.filename += "&vfs=" + vfs;
        options.uri = true;
    } else if (has_query) {
        // SQLite reads the query keys itself; "rwc" needs the create flag to be allowed.
        options.filename = uri_path(path) + "?" + std::string(url.substr(raw_path.size() + 1));
        options.uri = true;
        options.create = mode == "rwc";
    } else {
        options.filename = std::move(path);
    }
    return options;
}

}  // namespace kelmora::db
