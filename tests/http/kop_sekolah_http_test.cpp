// The letterhead images over HTTP: the multipart upload, the list, read and delete, and the
// stored files served by the front end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "test_server.hpp"

namespace kelmora::test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// The Content-Type header carries this value bare, while each delimiter line in a body puts two
// more dashes in front, and the last one adds two behind.
constexpr const char* kBoundary = "----kopBoundary7MA4YWxkTrZu0gW";
// The 201 here is only the number inside the JSON; the upload test expects the HTTP status itself
// to be 200.
constexpr const char* kSuccessCreated = R"({"message":"Success","status":201,"data":null})";
constexpr const char* kParseError = "Error parsing `multipart/form-data` request";
constexpr const char* kBadBoundary = "Invalid `boundary` for `multipart/form-data` request";
constexpr const char* kBadFormat = "Format file tidak valid";
constexpr const char* kNoFile = "File tidak ditemukan";
constexpr const char* kText = "text/plain; charset=utf-8";

// One part of a multipart body. form() leaves out a header whose string is empty, so a part can be
// built without a disposition or without a type.
struct Part {
    std::string disposition;  // the Content-Disposition value; empty: no such header
    std::string content;
    std::string content_type = {};
};

// The file name goes between the quotes unescaped, so it must hold no double quote of its own.
Part file_part(const std::string& filename, const std::string& content) {
    return {"form-data; name=\"file\"; filename=\"" + filename + "\"", content, "image/png"};
}

// Leaves content_type empty and gives no filename parameter, which is what makes the server see a
// plain field instead of a file.
Part text_field(const std::string& name, const std::string& value) {
    return {"form-data; name=\"" + name + "\"", value};
}

// Joins the parts byte for byte, with CRLF after each header and each content. With close set to
// false the body ends right after the last content, so no delimiter marks where that part stops
// and the form is incomplete.
std::string form(const std::vector<Part>& parts, bool close = true) {
    std::string out;
    for (const auto& p : parts) {
        out += std::string("--") + kBoundary + "\r\n";
        if (!p.disposition.empty()) out += "Content-Disposition: " + p.disposition + "\r\n";
        if (!p.content_type.empty()) out += "Content-Type: " + p.content_type + "\r\n";
        out += "\r\n" + p.content + "\r\n";
    }
    if (close) out += std::string("--") + kBoundary + "--\r\n";
    return out;
}

// Posts a ready-made body with the server's own token, so tests can send forms that no proper
// client would build. An empty content_type sends the request without that header at all.
HttpResponse upload(
    TestServer& srv, const std::string& body,
    const std::string& content_type = std::string("multipart/form-data; boundary=") + kBoundary) {
    Headers h{{"Authorization", "Bearer " + srv.token()}};
    if (!content_type.empty()) h.emplace_back("Content-Type", content_type);
    return srv.request("POST", "/api/kopsekolah", body, h);
}

fs::path upload_dir(TestServer& srv) {
    return srv.dir() / "public/dist/uploads/kop_sekolah";
}

// An upload directory that does not exist yet counts as empty, which lets tests ask before the
// first upload. Iteration order is unspecified, so the names are sorted to make two snapshots
// comparable.
std::vector<std::string> stored_files(TestServer& srv) {
    std::vector<std::string> out;
    if (!fs::exists(upload_dir(srv))) return out;
    for (const auto& e : fs::directory_iterator(upload_dir(srv)))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Binary mode keeps the bytes unchanged. A file that cannot be opened reads as an empty string,
// the same as an empty file.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Expects status 200 but goes on if it differs; a body that is not JSON or has no data array then
// throws and fails the test. The array is returned by value, since the parsed document dies at the
// end of the statement.
json::array list(TestServer& srv) {
    auto r = srv.api("GET", "/api/kopsekolah");
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body).at("data").as_array();
}

// Throws when the key is absent or its value is not a string, so a null field fails the test
// instead of passing as an empty text.
std::string str(const json::value& v, const char* key) {
    return std::string(v.at(key).as_string());
}

// Counts in the database itself, so the checks on refused uploads do not depend on the list route.
std::size_t row_count(TestServer& srv) {
    return query_sql(srv.db_path(), "SELECT id FROM KopSekolah").size();
}

// Refusals answer in plain text instead of the JSON envelope, so the content type is checked
// together with the status and the exact body.
void expect_text(const HttpResponse& r, int status, const std::string& body) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.header("Content-Type"), kText);
    EXPECT_EQ(r.body, body);
}

// A random (version 4) UUID in lower case: the third group starts with 4 and the fourth with 8, 9,
// a or b. It takes 36 characters, and the dot and extension bring the name to 40.
const std::regex kStoredName(
    "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.(png|jpg)");

TEST(KopSekolahHttp, UploadStoresTheFileAndListsIt) {
    TestServer srv;
    EXPECT_EQ(list(srv).size(), 0u);
    // The bytes include NULs, CRLFs and a line that starts with two dashes but is not the
    // boundary, so a parser that stops at any of these would store a damaged file.
    static constexpr char kImage[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR--\r\n--not-the-boundary";
    // The explicit length keeps the embedded NULs and drops the terminating one. Built from the
    // pointer alone, the string would end after the first 8 bytes.
    const std::string image(kImage, sizeof kImage - 1);

    auto r = upload(srv, form({text_field("title", "kop"), file_part("logo.png", image)}));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, kSuccessCreated);

    auto records = list(srv);
    ASSERT_EQ(records.size(), 1u);
    const auto& rec = records[0];
    const std::string nm_file = str(rec, "nm_file");
    EXPECT_TRUE(std::regex_match(nm_file, kStoredName)) << nm_file;
    EXPECT_EQ(nm_file.size(), 40u);
    EXPECT_EQ(nm_file.substr(36), ".png");
    EXPECT_EQ(str(rec, "url_file"), "uploads/kop_sekolah/" + nm_file);
    EXPECT_EQ(str(rec, "id").size(), 36u);
    // The record's id and the stored name are two different UUIDs, so neither can be derived from
    // the other.
    EXPECT_NE(str(rec, "id") + ".png", nm_file);
    EXPECT_TRUE(str(rec, "created_at").ends_with("+00:00"));

    EXPECT_EQ(stored_files(srv), std::vector<std::string>{nm_file});
    EXPECT_EQ(read_file(upload_dir(srv) / nm_file), image);

    // Served by the front end without a token.
    auto served = srv.request("GET", "/" + str(rec, "url_file"));
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, image);

    auto one = srv.api("GET", "/api/kopsekolah/" + str(rec, "id"));
    // Both sides are compared as text, and JSON objects keep their insertion order here, so the
    // order of the keys must match as well as their values.
    EXPECT_EQ(one.body, json::serialize(
                            json::object{{"message", "Success"}, {"status", 200}, {"data", rec}}));
}

TEST(KopSekolahHttp, FileNameTest) {
    TestServer srv;
    struct Case {
        std::string filename;
        const char* extension;  // nullptr: refused
    };
    // The extension is matched exactly and in lower case: PNG, jpeg and a trailing blank are
    // refused. A dot is required, so "png" fails, while ".png" passes with nothing before it. In
    // "kop.final.jpg" the last dot decides.
    const Case cases[] = {
        {"logo.png", "png"},
        {"logo.jpg", "jpg"},
        {".png", "png"},
        {"kop.final.jpg", "jpg"},
        {"../../../evil.png", "png"},
        {"logo.PNG", nullptr},
        {"logo.jpeg", nullptr},
        {"logo.gif", nullptr},
        {"logo.png ", nullptr},
        {"png", nullptr},
        {"", nullptr},
    };
    std::size_t rows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filename);
        // Taken before each upload, because the accepted cases leave their files behind and the
        // directory is not empty for the later ones.
        const auto before = stored_files(srv);
        auto r = upload(srv, form({file_part(c.filename, "img")}));
        if (!c.extension) {
            expect_text(r, 400, kBadFormat);
            EXPECT_EQ(stored_files(srv), before);
            EXPECT_EQ(row_count(srv), rows);
            continue;
        }
        EXPECT_EQ(r.body, kSuccessCreated);
        // Only accepted names raise the expected count, so a refused case is compared with the
        // total of the accepted ones before it.
        EXPECT_EQ(row_count(srv), ++rows);
        // The list is newest first, so index 0 is the record of the upload just made.
        auto rec = list(srv).at(0);
        const std::string nm_file = str(rec, "nm_file");
        EXPECT_TRUE(std::regex_match(nm_file, kStoredName)) << nm_file;
        // Position 37 skips the 36 characters of the UUID and the dot.
        EXPECT_EQ(nm_file.substr(37), c.extension);
        EXPECT_EQ(read_file(upload_dir(srv) / nm_file), "img");
    }
    // The client's name reaches no path.
    EXPECT_FALSE(fs::exists(srv.dir() / "evil.png"));
    // Three steps up from public/dist/uploads/kop_sekolah end in public, so this is where the
    // dotted name would land if it were joined to the upload directory.
    EXPECT_FALSE(fs::exists(srv.dir() / "public/evil.png"));
    for (const auto& f : stored_files(srv)) EXPECT_TRUE(std::regex_match(f, kStoredName)) << f;
}

TEST(KopSekolahHttp, AnyFieldNameContentTypeOrContent) {
    TestServer srv;
    // What makes a part a file is its filename parameter: the field name may be anything or
    // absent, the disposition need not be form-data, and the percent-encoded filename* form counts
    // too. The declared type is not compared with the extension, and empty content is accepted.
    const std::vector<Part> forms = {
        {"form-data; name=\"whatever\"; filename=\"a.jpg\"", "x", "text/plain"},
        {"form-data; filename=\"a.png\"", "x"},
        {"attachment; filename*=UTF-8''kop%20baru.png", "x"},
        file_part("empty.png", ""),
    };
    for (const auto& p : forms) {
        SCOPED_TRACE(p.disposition);
        EXPECT_EQ(upload(srv, form({p})).body, kSuccessCreated);
        const std::string nm_file = str(list(srv).at(0), "nm_file");
        EXPECT_EQ(read_file(upload_dir(srv) / nm_file), p.content);
    }
    EXPECT_EQ(row_count(srv), forms.size());
}

// Both files reach the disk, but one request creates one row, and that row names the last file.
TEST(KopSekolahHttp, TwoFilePartsRecordTheSecond) {
    TestServer srv;
    auto r = upload(srv, form({file_part("first.png", "one"), file_part("second.jpg", "two")}));
    EXPECT_EQ(r.body, kSuccessCreated);
    auto records = list(srv);
    ASSERT_EQ(records.size(), 1u);
    const std::string nm_file = str(records[0], "nm_file");
    EXPECT_EQ(read_file(upload_dir(srv) / nm_file), "two");
    auto files = stored_files(srv);
    ASSERT_EQ(files.size(), 2u);
    // The stored names are random, so their sorted order says nothing about upload order; the file
    // that the record does not name must be the first part's.
    const std::string other = files[0] == nm_file ? files[1] : files[0];
    EXPECT_EQ(read_file(upload_dir(srv) / other), "one");
}

// Parts are handled in order and a failure further on does not undo the files already written. The
// row is what a refused request never leaves.
TEST(KopSekolahHttp, FilesWrittenBeforeARefusalStay) {
    TestServer srv;
    expect_text(upload(srv, form({file_part("ok.png", "kept"), file_part("logo.gif", "gif")})), 400,
                kBadFormat);
    auto files = stored_files(srv);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(read_file(upload_dir(srv) / files[0]), "kept");
    EXPECT_EQ(row_count(srv), 0u);

    // A whole file part, then a part that the body's end cuts short.
    expect_text(
        upload(srv, form({file_part("ok.png", "also kept"), text_field("note", "cut")}, false)),
        400, kParseError);
    // The file from the first request is still there, so the second one brings the total to two.
    EXPECT_EQ(stored_files(srv).size(), 2u);
    EXPECT_EQ(row_count(srv), 0u);
}

TEST(KopSekolahHttp, Refusals) {
    TestServer srv;
    const std::string b = kBoundary;
    const std::string multipart = "multipart/form-data; boundary=" + b;
    struct Case {
        const char* what;
        std::string body;
        std::string content_type;
        const char* answer;
    };
    // The three answers separate three stages. A Content-Type without a usable boundary gives
    // kBadBoundary whatever the body holds. A body that breaks the format or the size limit gives
    // kParseError. A well-formed form in which no part has a file name gives kNoFile, and that
    // includes a lone closing boundary, while an empty body is a parse error. The oversized case
    // has 2,097,152 bytes of content before any framing is added.
    const Case cases[] = {
        {"text fields only", form({text_field("a", "1"), text_field("b", "2")}), multipart,
         kNoFile},
        {"closing boundary only", "--" + b + "--\r\n", multipart, kNoFile},
        {"part without disposition", form({{"", "x"}}), multipart, kNoFile},
        {"missing closing boundary", form({text_field("a", "1")}, false), multipart, kParseError},
        {"file part cut short",
         "--" + b + "\r\nContent-Disposition: form-data; filename=\"a.png\"\r\n\r\nabc", multipart,
         kParseError},
        {"empty body", "", multipart, kParseError},
        {"boundary never occurs", "just text\r\n--other--\r\n", multipart, kParseError},
        {"bad line after boundary", "--" + b + "junk\r\n\r\nx\r\n--" + b + "--", multipart,
         kParseError},
        {"unreadable part header", "--" + b + "\r\nno colon here\r\n\r\nx\r\n--" + b + "--",
         multipart, kParseError},
        {"oversized body", form({file_part("big.png", std::string(2'097'152, 'x'))}), multipart,
         kParseError},
        {"JSON body", R"({"nm_file":"a.png"})", "application/json", kBadBoundary},
        {"no content type", form({file_part("a.png", "x")}), "", kBadBoundary},
        {"no boundary parameter", form({file_part("a.png", "x")}), "multipart/form-data",
         kBadBoundary},
        {"other multipart type", form({file_part("a.png", "x")}), "multipart/mixed; boundary=" + b,
         kBadBoundary},
        {"non-ASCII content type", form({file_part("a.png", "x")}),
         "multipart/form-data; boundary=" + b + "; x=\xc3\xa9", kBadBoundary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_text(upload(srv, c.body, c.content_type), 400, c.answer);
    }
    // All cases share one server, so these two checks at the end cover every refusal, including
    // the file part that was cut short.
    EXPECT_EQ(row_count(srv), 0u);
    EXPECT_TRUE(stored_files(srv).empty());
}

TEST(KopSekolahHttp, JustUnderTheBodyLimit) {
    TestServer srv;
    // Measures the framing alone by building the form with empty content.
    const std::string frame = form({file_part("big.png", "")});
    // The framing takes 164 bytes with this name and boundary, which leaves 2,096,988 for the
    // content and makes the body exactly 2,097,152 bytes. That size is still accepted.
    const std::string content(2'097'152 - frame.size(), 'y');
    auto body = form({file_part("big.png", content)});
    ASSERT_EQ(body.size(), 2'097'152u);
    EXPECT_EQ(upload(srv, body).body, kSuccessCreated);
    const std::string nm_file = str(list(srv).at(0), "nm_file");
    EXPECT_EQ(fs::file_size(upload_dir(srv) / nm_file), content.size());
}

// Without a valid token the answer is 401 with an empty body even where the form itself would be
// refused with 400, so the token is judged before the content.
TEST(KopSekolahHttp, TokenComesFirst) {
    TestServer srv;
    const std::string valid = form({file_part("a.png", "x")});
    const Headers multipart{
        {"Content-Type", std::string("multipart/form-data; boundary=") + kBoundary}};
    // The valid form and the garbage must get the same answer; a difference would show that the
    // body was looked at first.
    for (const auto& body : {valid, std::string("garbage")}) {
        auto r = srv.request("POST", "/api/kopsekolah", body, multipart);
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.body, "");
    }
    auto json =
        srv.request("POST", "/api/kopsekolah", "{}", {{"Content-Type", "application/json"}});
    EXPECT_EQ(json.status, 401);
    auto bad = srv.request("POST", "/api/kopsekolah", valid,
                           {{"Authorization", "Bearer not-a-token"}, multipart[0]});
    EXPECT_EQ(bad.status, 401);
    EXPECT_EQ(row_count(srv), 0u);
    EXPECT_TRUE(stored_files(srv).empty());
}

TEST(KopSekolahHttp, NoChangeRoute) {
    TestServer srv;
    // Without a token the unsupported method is not revealed: the 401 comes before the 405.
    EXPECT_EQ(srv.request("PUT", "/api/kopsekolah/x", "{}").status, 401);
    auto put = srv.api("PUT", "/api/kopsekolah/x", "{}");
    EXPECT_EQ(put.status, 405);
    EXPECT_EQ(put.header("Allow"), "GET,HEAD,DELETE");
    // The collection path and the record path have different Allow lists: POST belongs to the
    // first, DELETE to the second.
    EXPECT_EQ(srv.api("PATCH", "/api/kopsekolah").header("Allow"), "GET,HEAD,POST");
}

TEST(KopSekolahHttp, ListNewestFirst) {
    TestServer srv;
    // The same second written with fractions of different length: none, half a second and 100
    // nanoseconds. The rows go in out of order, so insertion order cannot produce the expected
    // result.
    exec_sql(srv.db_path(),
             "INSERT INTO KopSekolah VALUES "
             "('whole', 'a.png', 'uploads/kop_sekolah/a.png', '2025-01-01T10:00:00+00:00'),"
             "('half', 'b.png', 'uploads/kop_sekolah/b.png', '2025-01-01T10:00:00.500+00:00'),"
             "('tiny', 'c.png', 'uploads/kop_sekolah/c.png', "
             "'2025-01-01T10:00:00.000000100+00:00')");
    std::vector<std::string> ids;
    for (const auto& r : list(srv)) ids.push_back(str(r, "id"));
    // The extra parentheses keep the commas of the braced list from being read as macro arguments.
    EXPECT_EQ(ids, (std::vector<std::string>{"half", "tiny", "whole"}));

    // A new upload is newer than all of them; a future-dated row still comes first.
    exec_sql(srv.db_path(),
             "INSERT INTO KopSekolah VALUES "
             "('future', 'f.png', 'uploads/kop_sekolah/f.png', '2999-01-01T00:00:00+00:00')");
    EXPECT_EQ(upload(srv, form({file_part("new.png", "n")})).body, kSuccessCreated);
    auto records = list(srv);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(str(records[0], "id"), "future");
    // The new record's id is unknown, so it is recognised by its long stored name. The seeded
    // names have 5 characters, and substr(36) would throw on them.
    EXPECT_EQ(str(records[1], "nm_file").substr(36), ".png");
    EXPECT_EQ(str(records[2], "id"), "half");

    // Ids are compared case-sensitively, so HALF does not find the row half.
    auto missing = srv.api("GET", "/api/kopsekolah/HALF");
    EXPECT_EQ(missing.body, R"({"message":"Data tidak ditemukan","status":404,"data":null})");
}

// Deleting removes only the row. The stored file stays on disk, and its URL keeps working for
// documents that still point to it.
TEST(KopSekolahHttp, DeleteKeepsTheFileServed) {
    TestServer srv;
    ASSERT_EQ(upload(srv, form({file_part("logo.jpg", "jpeg bytes")})).body, kSuccessCreated);
    auto rec = list(srv).at(0);
    const std::string id = str(rec, "id");

    auto del = srv.api("DELETE", "/api/kopsekolah/" + id);
    EXPECT_EQ(del.body, R"({"message":"Success","status":200,"data":null})");
    EXPECT_EQ(list(srv).size(), 0u);
    EXPECT_EQ(srv.api("GET", "/api/kopsekolah").body,
              R"({"message":"Data kosong","status":200,"data":[]})");

    EXPECT_TRUE(fs::exists(upload_dir(srv) / str(rec, "nm_file")));
    auto served = srv.request("GET", "/" + str(rec, "url_file"));
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "jpeg bytes");

    // A repeated delete finds no row and says so, even though the file still exists.
    EXPECT_EQ(srv.api("DELETE", "/api/kopsekolah/" + id).body,
              R"({"message":"Data tidak ditemukan","status":404,"data":null})");
}

TEST(KopSekolahHttp, DirectoryFailure) {
    TestServer srv;
    // A plain file where the directory should be.
    fs::create_directories(srv.dir() / "public/dist");
    // The temporary stream closes at the end of the statement, so the file is in place before the
    // upload starts.
    std::ofstream(srv.dir() / "public/dist/uploads") << "in the way";
    auto r = upload(srv, form({file_part("a.png", "x")}));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.header("Content-Type"), kText);
    EXPECT_FALSE(r.body.empty());
    // A directory that cannot be made is reported without the prefix that WriteFailure expects,
    // which keeps the two failures apart.
    EXPECT_FALSE(r.body.starts_with("Gagal upload file: "));
    EXPECT_EQ(row_count(srv), 0u);
}

TEST(KopSekolahHttp, WriteFailure) {
    // Root ignores the permission bits, so the write would succeed and the test would fail for no
    // reason.
    if (::geteuid() == 0) GTEST_SKIP() << "needs a user whom file permissions bind";
    TestServer srv;
    fs::create_directories(upload_dir(srv));
    // Read and execute still let the directory be found and entered, so the failure comes from
    // creating the file in it.
    fs::permissions(upload_dir(srv), fs::perms::owner_read | fs::perms::owner_exec);
    auto r = upload(srv, form({file_part("a.png", "x")}));
    // Restored before the checks, so the directory can be emptied again whatever they find.
    fs::permissions(upload_dir(srv), fs::perms::owner_all);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.header("Content-Type"), kText);
    EXPECT_TRUE(r.body.starts_with("Gagal upload file: ")) << r.body;
    EXPECT_EQ(row_count(srv), 0u);
}

TEST(KopSekolahHttp, UploadWithCurl) {
    if (std::system("curl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no curl";
    TestServer srv;
    // The blank in the name makes the quoting in the command below matter.
    const fs::path image = srv.dir() / "kop image.png";
    static constexpr char kImage[] = "\x89PNG\r\n\x1a\nbinary\0data";
    const std::string bytes(kImage, sizeof kImage - 1);
    std::ofstream(image, std::ios::binary) << bytes;
    // The single quotes are for the shell, and the double quotes inside them are for curl's own
    // reading of the file name. The field is called logo, not file, since the server does not
    // depend on the name.
    const std::string cmd =
        "curl -s -S -H 'Authorization: Bearer " + srv.token() + "' -F 'logo=@\"" + image.string() +
        "\";type=image/png' http://127.0.0.1:" + std::to_string(srv.port()) + "/api/kopsekolah";
    std::string out;
    // If the command cannot be started, out stays empty and the comparison below fails.
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    EXPECT_EQ(out, kSuccessCreated);
    auto rec = list(srv).at(0);
    EXPECT_EQ(read_file(upload_dir(srv) / str(rec, "nm_file")), bytes);
}

}  // namespace
}  // namespace kelmora::test
