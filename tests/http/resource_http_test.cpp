// The five table resources over HTTP: budget periods, spending accounts, vendors, staff and
// school profiles, against the real server binary.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "test_server.hpp"

namespace kelmora::test {
namespace {

// Builds the expected body as text so that tests can compare answers byte for byte, key order
// included. Neither message nor data is escaped or quoted: data must already be JSON, so "null",
// "[]" and a whole record are spliced in as they stand. envelope("Data kosong", 200, "[]") gives
// {"message":"Data kosong","status":200,"data":[]}.
std::string envelope(const std::string& message, int status, const std::string& data) {
    return R"({"message":")" + message + R"(","status":)" + std::to_string(status) + R"(,"data":)" +
           data + "}";
}
// The status inside these bodies is not the HTTP status. A create answers HTTP 200 with 201 in the
// body, and a missing record answers HTTP 200 with 404 in the body, so tests that care check both.
const std::string kCreated = envelope("Success", 201, "null");
const std::string kChanged = envelope("Success", 200, "null");
const std::string kNotFound = envelope("Data tidak ditemukan", 404, "null");

// Returns the array by value because the parsed document is a temporary that ends with the return
// statement; a reference into it would dangle. A body without a "data" key throws, which fails the
// calling test.
boost::json::array list_data(const HttpResponse& list) {
    return boost::json::parse(list.body).as_object().at("data").as_array();
}

// Collects one text member from each record, keeping the order of the answer, so callers can check
// sorting and take back() as the last listed row. It reads strings only: ids and names work, but
// integer members such as pagu do not.
std::vector<std::string> column(const HttpResponse& list, const std::string& key) {
    std::vector<std::string> out;
    for (const auto& record : list_data(list))
        out.emplace_back(record.as_object().at(key).as_string());
    return out;
}

// regex_match must cover the whole string, so extra characters before or after the id fail. The
// third group has to start with 4 (the version) and the fourth with 8, 9, a or b (the variant).
// Upper-case hex digits are refused. The pattern is static so it is compiled once.
bool is_uuid_v4(const std::string& id) {
    static const std::regex re(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(id, re);
}

// One row of the table that drives the shared tests. The created and updated strings hold members
// without the surrounding braces, because the id is known only after the create; the walk puts the
// brace and the id in front of them.
struct Resource {
    // Used as the lookup key in resource() and as the suffix of the generated test name, so it
    // must be unique and made of characters GoogleTest accepts there.
    std::string name;
    std::string path;
    // The JSON key that carries the id, which differs by resource: id_periode, id_rekening,
    // id_rekanan, or plain id.
    std::string id_key;
    int seeded = 0;  // rows the start-up schema inserts
    std::string create_body;
    std::string created;  // the record's JSON members after its id
    std::string update_body;
    std::string updated;
};

// The values are picked to probe edges as well as the normal path. The period's two amounts are
// the smallest and largest 64-bit signed integers, which must come back digit for digit. The
// vendor has escaped quotes, a newline and a non-ASCII dash, and sends an id_rekanan that must not
// replace the generated one. Empty strings are accepted as values. Gtk's update and
// ProfileSekolah's create use the array form, so both body forms pass through the walk.
const std::vector<Resource> kResources = {
    {"PeriodeAnggaran", "/api/periodeanggaran", "id_periode", 0,
     R"({"tahun_anggaran":"2024","pagu":-9223372036854775808,"periode_anggaran":"Tahap 1",)"
     R"("jumlah_transaksi":9223372036854775807,"status":"aktif"})",
     R"("tahun_anggaran":"2024","pagu":-9223372036854775808,"periode_anggaran":"Tahap 1",)"
     R"("jumlah_transaksi":9223372036854775807,"status":"aktif")",
     // Only the status is written; the other keys are ignored.
     R"({"tahun_anggaran":"1999","pagu":1,"status":"selesai","jumlah_transaksi":2})",
     R"("tahun_anggaran":"2024","pagu":-9223372036854775808,"periode_anggaran":"Tahap 1",)"
     R"("jumlah_transaksi":9223372036854775807,"status":"selesai")"},
    {"RekeningBelanja", "/api/rekeningbelanja", "id_rekening", 89,
     R"({"kode_rekening":"5.1.02.01.01.0001","kelompok_barang":"Alat Tulis Kantor"})",
     R"("kode_rekening":"5.1.02.01.01.0001","kelompok_barang":"Alat Tulis Kantor")",
     R"({"kode_rekening":"","kelompok_barang":"Bahan"})",
     R"("kode_rekening":"","kelompok_barang":"Bahan")"},
    {"Rekanan", "/api/rekanan", "id_rekanan", 0,
     R"({"nm_rekanan":"CV \"Maju\"","alamat":"Jl. Merdeka 1\nBandung – Jawa Barat",)"
     R"("penandatangan":"Sari","jabatan":"Direktur","npwp":"01.234","status":"1",)"
     R"("status_pkp":"PKP","id_rekanan":"ignored"})",
     R"("nm_rekanan":"CV \"Maju\"","alamat":"Jl. Merdeka 1\nBandung – Jawa Barat",)"
     R"("penandatangan":"Sari","jabatan":"Direktur","npwp":"01.234","status":"1",)"
     R"("status_pkp":"PKP")",
     R"({"nm_rekanan":"","alamat":"","penandatangan":"","jabatan":"","npwp":"","status":"",)"
     R"("status_pkp":"Non PKP"})",
     R"("nm_rekanan":"","alamat":"","penandatangan":"","jabatan":"","npwp":"","status":"",)"
     R"("status_pkp":"Non PKP")"},
    {"Gtk", "/api/gtk", "id", 0,
     R"({"nama":"Budi","nip":"0012","alamat":"Jl. A","jabatan":"Guru",)"
     R"("tugas_tambahan":"Wali Kelas","sk_tugas_tambahan":"SK/1","tgl_tugas_tambahan":"kemarin"})",
     R"("nama":"Budi","nip":"0012","alamat":"Jl. A","jabatan":"Guru",)"
     R"("tugas_tambahan":"Wali Kelas","sk_tugas_tambahan":"SK/1","tgl_tugas_tambahan":"kemarin")",
     // The array form: the seven values in declaration order.
     R"(["Budi S","0012","Jl. B","Kepala Sekolah","","",""])",
     R"("nama":"Budi S","nip":"0012","alamat":"Jl. B","jabatan":"Kepala Sekolah",)"
     R"("tugas_tambahan":"","sk_tugas_tambahan":"","tgl_tugas_tambahan":"")"},
    {"ProfileSekolah", "/api/profilesekolah", "id", 0,
     R"(["20200001","SD Negeri 1","Jl. Sekolah","Bandung","Dinas Pendidikan"])",
     R"("npsn":"20200001","nm_sekolah":"SD Negeri 1","alamat_sekolah":"Jl. Sekolah",)"
     R"("kabupaten":"Bandung","skpd":"Dinas Pendidikan")",
     R"({"npsn":"","nm_sekolah":"SD Negeri 2","alamat_sekolah":"Jl. Baru","kabupaten":"Garut",)"
     R"("skpd":"Disdik"})",
     R"("npsn":"","nm_sekolah":"SD Negeri 2","alamat_sekolah":"Jl. Baru","kabupaten":"Garut",)"
     R"("skpd":"Disdik")"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Resource. Without it, a failing parameter would be printed as raw bytes.
void PrintTo(const Resource& r, std::ostream* os) {
    *os << r.name;
}

// The reference points into kResources, which is constant and lives as long as the program, so
// callers may keep it. A misspelt name throws, and GoogleTest reports that as a failure of the
// calling test.
const Resource& resource(const std::string& name) {
    for (const auto& r : kResources)
        if (r.name == name) return r;
    throw std::logic_error("no resource " + name);
}

class ResourceWalk : public ::testing::TestWithParam<Resource> {};

// Takes one record through its whole life on one server. Each write answers with null data, so a
// GET follows it to show what was really stored.
TEST_P(ResourceWalk, CreateListGetUpdateGetDeleteGet) {
    const Resource& r = GetParam();
    TestServer srv;

    auto created = srv.api("POST", r.path, r.create_body);
    EXPECT_EQ(created.status, 200);
    EXPECT_EQ(created.header("Content-Type"), "application/json");
    EXPECT_EQ(created.body, kCreated);

    auto list = srv.api("GET", r.path);
    ASSERT_EQ(list.status, 200) << list.body;
    auto ids = column(list, r.id_key);
    // An assertion, not an expectation, because ids.back() on an empty vector is undefined. The
    // count also requires a database holding nothing but the start-up rows: 0 + 1 for vendors, 89
    // + 1 = 90 for spending accounts.
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(r.seeded) + 1);
    const std::string id = ids.back();  // a new row is listed last
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    // Joins the generated id to the expected members. For Gtk the result begins
    // {"id":"<uuid>","nama":"Budi", so the id must be the first key of the record.
    const std::string record = R"({")" + r.id_key + R"(":")" + id + R"(",)" + r.created + "}";
    // Without seed rows the new record is the entire list, and the full body can be compared. With
    // seed rows only the tail is checked: the leading comma shows that another record precedes
    // this one, and "]}" that nothing follows it.
    if (r.seeded == 0) {
        EXPECT_EQ(list.body, envelope("Success", 200, "[" + record + "]"));
    } else {
        EXPECT_TRUE(list.body.ends_with("," + record + "]}")) << list.body;
    }

    const std::string item = r.path + "/" + id;
    auto got = srv.api("GET", item);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_EQ(got.body, envelope("Success", 200, record));

    EXPECT_EQ(srv.api("PUT", item, r.update_body).body, kChanged);
    // For periods this shows that the year, amounts and name sent in the update were dropped and
    // that only the status changed. For the other resources the members are replaced by those in
    // update_body.
    EXPECT_EQ(
        srv.api("GET", item).body,
        envelope("Success", 200, R"({")" + r.id_key + R"(":")" + id + R"(",)" + r.updated + "}"));

    auto deleted = srv.api("DELETE", item);
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.body, kChanged);
    // Proves that the row is gone and that a deleted id answers just like one that never existed.
    auto gone = srv.api("GET", item);
    EXPECT_EQ(gone.status, 200);
    EXPECT_EQ(gone.body, kNotFound);
}

// Names each instance after its resource instead of an index, giving for example
// Resource/ResourceWalk.CreateListGetUpdateGetDeleteGet/Gtk.
INSTANTIATE_TEST_SUITE_P(Resource, ResourceWalk, ::testing::ValuesIn(kResources),
                         [](const auto& info) { return info.param.name; });

TEST(ResourceAnswers, EmptyListsMissingIdsAndMethodsNotOffered) {
    TestServer srv;
    // One server can serve the whole loop because nothing here stores a row: the PUT and DELETE
    // requests aim at an id that does not exist, and PATCH is refused.
    for (const auto& r : kResources) {
        SCOPED_TRACE(r.path);
        // Seeded resources are skipped because their list is never empty on a fresh database.
        if (r.seeded == 0) {
            auto list = srv.api("GET", r.path);
            EXPECT_EQ(list.status, 200);
            EXPECT_EQ(list.body, envelope("Data kosong", 200, "[]"));
        }
        for (const std::string method : {"GET", "PUT", "DELETE"}) {
            // PUT needs a body that the resource accepts. The body is checked before the row is
            // looked up, so an empty one would be refused and the Not Found answer never reached.
            auto answer = srv.api(method, r.path + "/no-such-id",
                                  method == "PUT" ? r.update_body : std::string());
            EXPECT_EQ(answer.status, 200) << method;
            EXPECT_EQ(answer.body, kNotFound) << method;
        }
        // The collection and the item offer different methods, so each Allow header is checked in
        // full, order included.
        auto collection = srv.api("PATCH", r.path, "{}");
        EXPECT_EQ(collection.status, 405);
        EXPECT_EQ(collection.header("Allow"), "GET,HEAD,POST");
        auto item = srv.api("PATCH", r.path + "/1", "{}");
        EXPECT_EQ(item.status, 405);
        EXPECT_EQ(item.header("Allow"), "GET,HEAD,PUT,DELETE");
        // No Authorization header is passed here. The missing login is answered before the
        // unsupported method: 401 with an empty body, where the same request through api() gets
        // 405.
        auto anonymous = srv.request("PATCH", r.path + "/1");
        EXPECT_EQ(anonymous.status, 401);
        EXPECT_EQ(anonymous.body, "");
        EXPECT_EQ(srv.request("GET", r.path).status, 401);
    }
}

TEST(ResourceAnswers, IdsMatchByteForByteAfterPercentDecoding) {
    TestServer srv;
    // Inserted by SQL because created ids are UUIDs and could not show case or space handling.
    // Each column gets a different letter, so two swapped columns would show up in the record.
    exec_sql(srv.db_path(), "INSERT INTO Gtk VALUES ('Ab c', 'n', 'p', 'a', 'j', 't', 's', 'g')");
    const std::string record =
        R"({"id":"Ab c","nama":"n","nip":"p","alamat":"a","jabatan":"j",)"
        R"("tugas_tambahan":"t","sk_tugas_tambahan":"s","tgl_tugas_tambahan":"g"})";
    EXPECT_EQ(srv.api("GET", "/api/gtk/Ab%20c").body, envelope("Success", 200, record));
    // Three near misses of 'Ab c': another case, a trailing space, and the space left out. A
    // case-insensitive or trimming comparison would wrongly find the row for one of the first two.
    for (const char* other : {"/api/gtk/ab%20c", "/api/gtk/Ab%20c%20", "/api/gtk/Abc"})
        EXPECT_EQ(srv.api("GET", other).body, kNotFound) << other;
    // Writing the values a row holds already still counts the row as changed.
    const std::string same = R"({"nama":"n","nip":"p","alamat":"a","jabatan":"j",)"
                             R"("tugas_tambahan":"t","sk_tugas_tambahan":"s",)"
                             R"("tgl_tugas_tambahan":"g"})";
    EXPECT_EQ(srv.api("PUT", "/api/gtk/Ab%20c", same).body, kChanged);
    // The first delete removes the row and the second finds none, so repeating a delete answers
    // Not Found rather than Success.
    EXPECT_EQ(srv.api("DELETE", "/api/gtk/Ab%20c").body, kChanged);
    EXPECT_EQ(srv.api("DELETE", "/api/gtk/Ab%20c").body, kNotFound);
}

// Pins how bodies are refused: 400 when the text is not valid JSON or has elements left over, 422
// when it is well-formed but does not fit the fields.
TEST(ResourceAnswers, BodiesInArrayFormAndRefusedBodies) {
    struct Case {
        std::string method, target, body;
        int status;
        std::string answer;  // the whole body, or its beginning for the reader's refusals
    };
    // Common opening of the 422 answers; the reason that follows differs by case.
    const std::string shape = "Failed to deserialize the JSON body into the target type: ";
    // Columns count from 1, and for a value of the wrong type they name its last character. In
    // ["a","b",null the null covers columns 10 to 13, hence column 13. In the case with 400 nines,
    // 14 characters come before the number, so it ends at 14 + 400 = 414. Too few elements give
    // 422 with the length found, while one too many gives 400 for trailing characters. A PUT to a
    // missing id shows the order of checks: a fitting body reaches Not Found, an empty array is
    // refused first.
    const std::vector<Case> cases = {
        {"POST", "/api/rekeningbelanja", R"(["5.2","Buku"])", 200, kCreated},
        {"POST", "/api/rekeningbelanja", R"(["5.2"])", 422,
         shape + "invalid length 1, expected struct UpdateRekeningBelanjaRequest with 2 elements"},
        {"POST", "/api/rekeningbelanja", R"(["5.2","Buku","x"])", 400,
         "Failed to parse the request body as JSON: trailing characters"},
        {"POST", "/api/gtk", R"(["a","b","c"])", 422,
         shape + "invalid length 3, expected struct CreateGtk with 7 elements"},
        // A reason inside a value of the array form starts with that value's position.
        {"POST", "/api/gtk", R"(["a","b",null,"d","e","f","g"])", 422,
         shape + "2: invalid type: null, expected a string at line 1 column 13"},
        {"POST", "/api/gtk", R"(["a", garbage)", 400,
         "Failed to parse the request body as JSON: 1: expected value at line 1 column 7"},
        {"POST", "/api/periodeanggaran", R"(["2024",1.5,"1",0,"aktif"])", 422,
         shape + "1: invalid type: floating point `1.5`, expected i64 at line 1 column 11"},
        {"PUT", "/api/periodeanggaran/none", R"(["tutup"])", 200, kNotFound},
        {"PUT", "/api/periodeanggaran/none", R"([])", 422,
         shape + "invalid length 0, expected struct UpdatePeriode with 1 element"},
        {"POST", "/api/periodeanggaran", "null", 422,
         shape + "invalid type: null, expected struct UpdatePeriodeRequest"},
        {"POST", "/api/profilesekolah", R"({"npsn":null})", 422,
         shape + "npsn: invalid type: null, expected a string"},
        {"POST", "/api/rekanan", R"({"nm_rekanan":"a","alamat":"b","penandatangan":"c"})", 422,
         shape + "missing field `jabatan`"},
        // Numbers beyond a double's range are well-formed; no field type takes them.
        {"POST", "/api/periodeanggaran",
         R"({"tahun_anggaran":"2024","pagu":1e400,"periode_anggaran":"1","jumlah_transaksi":0,)"
         R"("status":"aktif"})",
         422, shape + "pagu: invalid type: floating point `inf`, expected i64 at line 1 column 37"},
        {"POST", "/api/periodeanggaran", "[\"2024\",0,\"1\"," + std::string(400, '9') + ",\"a\"]",
         422, shape + "3: invalid type: floating point `inf`, expected i64 at line 1 column 414"},
        {"POST", "/api/rekanan", R"({"nm_rekanan":2e308})", 422,
         shape + "nm_rekanan: invalid type: floating point `inf`, expected a string"},
        {"POST", "/api/gtk", "-1e400", 422,
         shape +
             "invalid type: floating point `-inf`, expected struct CreateGtk at line 1 column 6"},
    };
    TestServer srv;
    // The cases share one server, so rows from accepted bodies add up and the counts after the
    // loop depend on the table above.
    for (const auto& c : cases) {
        auto answer = srv.api(c.method, c.target, c.body);
        EXPECT_EQ(answer.status, c.status) << c.target << " " << c.body;
        EXPECT_TRUE(answer.body.starts_with(c.answer)) << c.body << " -> " << answer.body;
    }
    // Refused bodies wrote nothing.
    EXPECT_EQ(srv.api("GET", "/api/gtk").body, envelope("Data kosong", 200, "[]"));
    EXPECT_EQ(srv.api("GET", "/api/rekanan").body, envelope("Data kosong", 200, "[]"));
    // 89 seeded accounts plus the single accepted POST make 90. Adding another accepted account
    // case changes this number.
    EXPECT_EQ(column(srv.api("GET", "/api/rekeningbelanja"), "id_rekening").size(), 90u);
    EXPECT_EQ(query_sql(srv.db_path(), "SELECT count(*) FROM PeriodeAnggaran")[0][0], "0");
}

// Rows are put in by SQL while the server runs, to cover values that its own requests do not
// write. NULL in a text column must be read as "", never as JSON null and never as an error.
TEST(ResourceRows, NullsWrittenByOtherMeansReadAsEmptyText) {
    struct Case {
        std::string insert, collection, id, record;
    };
    // Each case uses a different collection, because the list is compared with exactly one record.
    // A second case for the same collection would break that comparison.
    const std::vector<Case> cases = {
        {"INSERT INTO Rekanan VALUES ('r', 'n', 'a', 'p', NULL, NULL, NULL, NULL)", "/api/rekanan",
         "r",
         R"({"id_rekanan":"r","nm_rekanan":"n","alamat":"a","penandatangan":"p","jabatan":"",)"
         R"("npwp":"","status":"","status_pkp":""})"},
        {"INSERT INTO Gtk VALUES ('g', 'n', NULL, NULL, 'j', NULL, NULL, NULL)", "/api/gtk", "g",
         R"({"id":"g","nama":"n","nip":"","alamat":"","jabatan":"j","tugas_tambahan":"",)"
         R"("sk_tugas_tambahan":"","tgl_tugas_tambahan":""})"},
        {"INSERT INTO ProfileSekolah VALUES ('s', NULL, 'n', 'a', 'k', 'd')", "/api/profilesekolah",
         "s",
         R"({"id":"s","npsn":"","nm_sekolah":"n","alamat_sekolah":"a","kabupaten":"k","skpd":"d"})"},
        // NUMERIC affinity stores 0.0 and '7' as the integers 0 and 7.
        {"INSERT INTO PeriodeAnggaran VALUES ('p', '2024', 0.0, '1', '7', NULL)",
         "/api/periodeanggaran", "p",
         R"({"id_periode":"p","tahun_anggaran":"2024","pagu":0,"periode_anggaran":"1",)"
         R"("jumlah_transaksi":7,"status":""})"},
    };
    TestServer srv;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.collection);
        exec_sql(srv.db_path(), c.insert);
        EXPECT_EQ(srv.api("GET", c.collection).body,
                  envelope("Success", 200, "[" + c.record + "]"));
        EXPECT_EQ(srv.api("GET", c.collection + "/" + c.id).body,
                  envelope("Success", 200, c.record));
    }
}

// A value that cannot be read as its field's type must fail loudly instead of being skipped or
// replaced. The cases are a fraction and a word in integer fields and a blob in a text field.
TEST(ResourceRows, UnreadableValueFailsTheListAndItsGet) {
    struct Case {
        std::string insert, remove, collection, id, decoding;
    };
    const std::vector<Case> cases = {
        {"INSERT INTO PeriodeAnggaran VALUES ('bad', '2024', 1.5, '1', 0, 's')",
         "DELETE FROM PeriodeAnggaran WHERE id_periode = 'bad'", "/api/periodeanggaran", "bad",
         R"(error occurred while decoding column "pagu": )"},
        {"INSERT INTO PeriodeAnggaran VALUES ('bad', '2023', 1, '1', 'lots', 's')",
         "DELETE FROM PeriodeAnggaran WHERE id_periode = 'bad'", "/api/periodeanggaran", "bad",
         R"(error occurred while decoding column "jumlah_transaksi": )"},
        {"INSERT INTO Rekanan VALUES ('bad', x'00ff', 'a', 'p', 'j', 'n', 's', 'k')",
         "DELETE FROM Rekanan WHERE id_rekanan = 'bad'", "/api/rekanan", "bad",
         R"(error occurred while decoding column "nm_rekanan": )"},
    };
    TestServer srv;
    // A readable row beside the bad one: nothing of the list is answered.
    ASSERT_EQ(srv.api("POST", "/api/rekanan", resource("Rekanan").create_body).body, kCreated);
    ASSERT_EQ(srv.api("POST", "/api/periodeanggaran", resource("PeriodeAnggaran").create_body).body,
              kCreated);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.insert);
        exec_sql(srv.db_path(), c.insert);
        // The list and the single record must fail in the same way, so both targets go through the
        // same checks.
        for (const std::string& target : {c.collection, c.collection + "/" + c.id}) {
            auto answer = srv.api("GET", target);
            EXPECT_EQ(answer.status, 500) << target;
            EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
            // Only the beginning is compared: it names the offending column, and the rest of the
            // message is left open.
            EXPECT_TRUE(answer.body.starts_with(c.decoding)) << answer.body;
        }
        // The bad row has to go before the next case, since two cases share a collection and the
        // same id. The 200 that follows shows that the failure came from the row and left nothing
        // behind.
        exec_sql(srv.db_path(), c.remove);
        EXPECT_EQ(srv.api("GET", c.collection).status, 200);
    }
}

// Makes each kind of statement fail through a trigger and expects the database's message as plain
// text, not the JSON envelope.
TEST(ResourceAnswers, StatementFailuresAnswerTheDatabaseErrorText) {
    struct Case {
        std::string event, method, target, body;
    };
    const Resource& rekanan = resource("Rekanan");
    const std::vector<Case> cases = {
        {"INSERT", "POST", "/api/rekanan", rekanan.create_body},
        {"UPDATE", "PUT", "/api/rekanan/r", rekanan.update_body},
        {"DELETE", "DELETE", "/api/rekanan/r", ""},
    };
    TestServer srv;
    // The row 'r' is needed because SQLite runs these triggers once per affected row. Without it,
    // the UPDATE and DELETE would match nothing, the trigger would not fire, and the answer would
    // be Not Found.
    exec_sql(srv.db_path(), "INSERT INTO Rekanan VALUES ('r', 'n', 'a', 'p', 'j', 'n', 's', 'k')");
    for (const auto& c : cases) {
        // The trigger has the same name in each round, so it is dropped at the end of the loop
        // body; otherwise the next CREATE TRIGGER would fail.
        exec_sql(srv.db_path(), "CREATE TRIGGER refuse BEFORE " + c.event +
                                    " ON Rekanan BEGIN SELECT RAISE(ABORT, 'refused'); END");
        auto answer = srv.api(c.method, c.target, c.body);
        EXPECT_EQ(answer.status, 500) << c.method;
        EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
        // 1811: SQLITE_CONSTRAINT_TRIGGER
        EXPECT_EQ(answer.body, "error returned from database: (code: 1811) refused");
        exec_sql(srv.db_path(), "DROP TRIGGER refuse");
    }
    // Still one row: the refused create added none and the refused delete removed none.
    EXPECT_EQ(query_sql(srv.db_path(), "SELECT count(*) FROM Rekanan")[0][0], "1");
}

// Triggers on the file that skip a change or a delete after writing a row of their own leave
// the record as it was: the answer counts the rows the statement itself touched, none.
TEST(ResourceAnswers, ChangesAndDeletesThatATriggerSkipsAnswerNotFound) {
    const Resource& rekanan = resource("Rekanan");
    TestServer srv;
    for (const char* sql : {
             "INSERT INTO Rekanan VALUES ('r', 'n', 'a', 'p', 'j', 'n', 's', 'k')",
             "CREATE TABLE audit (what TEXT)",
             "CREATE TRIGGER keep_value BEFORE UPDATE ON Rekanan BEGIN "
             "INSERT INTO audit VALUES ('update'); SELECT RAISE(IGNORE); END",
             "CREATE TRIGGER keep_row BEFORE DELETE ON Rekanan BEGIN "
             "INSERT INTO audit VALUES ('delete'); SELECT RAISE(IGNORE); END",
         })
        exec_sql(srv.db_path(), sql);
    // The trigger's audit insert is a change too, so a count that included trigger work would be 1
    // and wrongly answer Success. The statement's own count is 0.
    EXPECT_EQ(srv.api("PUT", "/api/rekanan/r", rekanan.update_body).body, kNotFound);
    EXPECT_EQ(srv.api("DELETE", "/api/rekanan/r").body, kNotFound);
    EXPECT_EQ(query_sql(srv.db_path(), "SELECT id_rekanan, nm_rekanan FROM Rekanan"),
              (std::vector<std::vector<std::string>>{{"r", "n"}}));
    // Shows that both triggers really ran. Without this check, the Not Found answers could also
    // come from a row that was not matched at all.
    EXPECT_EQ(query_sql(srv.db_path(), "SELECT what FROM audit"),
              (std::vector<std::vector<std::string>>{{"update"}, {"delete"}}));
}

// Vendors kept in a view over a table of another name, whose INSTEAD OF triggers do the
// work: a change and a delete that the triggers carry out answer Success; where a trigger
// does nothing, Not Found.
TEST(ResourceAnswers, ChangesThroughAViewCountWhatItsTriggersChanged) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "resource-view-XXXXXX").string();
    // mkdtemp replaces the X's inside the buffer, so tmpl must be a mutable string, and dir may be
    // taken from it only after the call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    const std::string db = (dir / "app.db").string();
    std::ofstream(db).close();  // an empty file is an empty database
    // Runs before the server starts, so that the name Rekanan already belongs to the view by then.
    // The quiet column decides what the triggers do: row 'r' has 0 and is changed, row 'q' has 1
    // and matches neither the inner UPDATE nor the inner DELETE.
    for (const char* sql : {
             "CREATE TABLE vendor_rows (id_rekanan TEXT PRIMARY KEY, nm_rekanan TEXT NOT NULL, "
             "alamat TEXT NOT NULL, penandatangan TEXT NOT NULL, jabatan TEXT, npwp TEXT, "
             "status TEXT, status_pkp TEXT, quiet INTEGER DEFAULT 0)",
             "CREATE VIEW Rekanan AS SELECT id_rekanan, nm_rekanan, alamat, penandatangan, "
             "jabatan, npwp, status, status_pkp FROM vendor_rows",
             "CREATE TRIGGER rekanan_insert INSTEAD OF INSERT ON Rekanan BEGIN "
             "INSERT INTO vendor_rows VALUES (NEW.id_rekanan, NEW.nm_rekanan, NEW.alamat, "
             "NEW.penandatangan, NEW.jabatan, NEW.npwp, NEW.status, NEW.status_pkp, 0); END",
             "CREATE TRIGGER rekanan_update INSTEAD OF UPDATE ON Rekanan BEGIN "
             "UPDATE vendor_rows SET nm_rekanan = NEW.nm_rekanan WHERE id_rekanan = "
             "OLD.id_rekanan AND quiet = 0; END",
             "CREATE TRIGGER rekanan_delete INSTEAD OF DELETE ON Rekanan BEGIN "
             "DELETE FROM vendor_rows WHERE id_rekanan = OLD.id_rekanan AND quiet = 0; END",
             "INSERT INTO vendor_rows VALUES ('r', 'n', 'a', 'p', 'j', 'n', 's', 'k', 0), "
             "('q', 'n', 'a', 'p', 'j', 'n', 's', 'k', 1)",
         })
        exec_sql(db, sql);
    {
        TestServer::Options options;
        options.dir = dir;
        TestServer srv(options);
        // Start-up itself is part of the test, as the server has to accept a view where it
        // normally has a table. If it does not, its error output explains the failure.
        ASSERT_TRUE(srv.running()) << srv.stderr_text();
        const Resource& rekanan = resource("Rekanan");
        EXPECT_EQ(srv.api("PUT", "/api/rekanan/r", rekanan.update_body).body, kChanged);
        // The view does show 'q', so the trigger fires, but its inner statement touches no row.
        // The answer must follow that result and not the fact that the id was matched.
        EXPECT_EQ(srv.api("PUT", "/api/rekanan/q", rekanan.update_body).body, kNotFound);
        EXPECT_EQ(srv.api("DELETE", "/api/rekanan/q").body, kNotFound);
        EXPECT_EQ(srv.api("DELETE", "/api/rekanan/r").body, kChanged);
        // Here the view no longer has the row, so the trigger does not fire at all; the answer is
        // the same as when it fires and does nothing.
        EXPECT_EQ(srv.api("DELETE", "/api/rekanan/r").body, kNotFound);
        EXPECT_EQ(query_sql(db, "SELECT id_rekanan, nm_rekanan FROM vendor_rows"),
                  (std::vector<std::vector<std::string>>{{"q", "n"}}));
        // The server works inside dir, so it is stopped, and its object destroyed at the end of
        // the block, before the directory is removed.
        srv.stop();
    }
    fs::remove_all(dir);
}

// A create that a trigger refuses with RAISE(FAIL), which makes SQLite keep what the statement
// wrote before, stores nothing: neither the record nor the trigger's own row, alone or in a
// burst of creates at once.
TEST(ResourceAnswers, ACreateRefusedWithFailStoresNothing) {
    const Resource& rekanan = resource("Rekanan");
    TestServer srv;
    exec_sql(srv.db_path(), "CREATE TABLE audit (what TEXT)");
    // An AFTER trigger fires once the vendor row is in place, and it adds an audit row before it
    // fails. Both writes therefore exist when FAIL ends the statement, and they vanish only if the
    // surrounding work is rolled back.
    exec_sql(srv.db_path(),
             "CREATE TRIGGER refuse AFTER INSERT ON Rekanan BEGIN "
             "INSERT INTO audit VALUES ('refused'); SELECT RAISE(FAIL, 'refused'); END");
    auto answer = srv.api("POST", "/api/rekanan", rekanan.create_body);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, "error returned from database: (code: 1811) refused");
    const Headers headers = {{"Authorization", "Bearer " + srv.token()},
                             {"Content-Type", "application/json"}};
    std::vector<SentRequest> burst;
    // The 16 requests are sent before any answer is read, so that creates can overlap in the
    // server. Reading each answer inside this loop would run them one after another.
    for (int i = 0; i < 16; ++i)
        burst.push_back(srv.send("POST", "/api/rekanan", rekanan.create_body, headers));
    for (auto& sent : burst) {
        auto answer = sent.answer();
        EXPECT_EQ(answer.status, 500) << answer.failure;
        EXPECT_EQ(answer.body, "error returned from database: (code: 1811) refused");
    }
    // With the single create and the burst, 17 creates were refused. Writes that were kept would
    // leave up to 17 rows in each table.
    EXPECT_EQ(query_sql(srv.db_path(), "SELECT count(*) FROM Rekanan")[0][0], "0");
    EXPECT_EQ(query_sql(srv.db_path(), "SELECT count(*) FROM audit")[0][0], "0");
}

// Builds a create body in which only the year and name vary. Both are inserted without escaping,
// so they must not contain quotes or backslashes.
std::string period(const std::string& tahun, const std::string& periode) {
    return R"({"tahun_anggaran":")" + tahun + R"(","pagu":1,"periode_anggaran":")" + periode +
           R"(","jumlah_transaksi":0,"status":""})";
}

// Years and names compare as text, both descending. "99" precedes "2024" because 9 > 2, and "100"
// precedes "10" because the longer string wins when one is a prefix of the other. Within 2024 the
// names run "2", "10", "1"; numeric order would put 10 first. The rows are created out of order so
// that insertion order cannot pass by chance.
TEST(ResourcePeriods, ListedByYearThenNameDescendingAsText) {
    TestServer srv;
    for (const auto& [tahun, periode] : std::vector<std::pair<std::string, std::string>>{
             {"10", "1"}, {"2024", "1"}, {"99", "1"}, {"2024", "10"}, {"100", "1"}, {"2024", "2"}})
        ASSERT_EQ(srv.api("POST", "/api/periodeanggaran", period(tahun, periode)).body, kCreated);
    auto list = srv.api("GET", "/api/periodeanggaran");
    EXPECT_EQ(column(list, "tahun_anggaran"),
              (std::vector<std::string>{"99", "2024", "2024", "2024", "100", "10"}));
    EXPECT_EQ(column(list, "periode_anggaran"),
              (std::vector<std::string>{"1", "2", "10", "1", "1", "1"}));
}

// A repeated pair of year and name is refused with a real HTTP 400, unlike Not Found, whose code
// appears only in the body.
TEST(ResourcePeriods, DuplicatePairAnswers400AndOtherPairsPass) {
    TestServer srv;
    ASSERT_EQ(srv.api("POST", "/api/periodeanggaran", period("2024", "Tahap 1")).body, kCreated);
    auto duplicate = srv.api("POST", "/api/periodeanggaran", period("2024", "Tahap 1"));
    EXPECT_EQ(duplicate.status, 400);
    EXPECT_EQ(duplicate.header("Content-Type"), "application/json");
    EXPECT_EQ(duplicate.body, envelope("Duplicate periode", 400, "null"));
    EXPECT_EQ(query_sql(srv.db_path(), "SELECT count(*) FROM PeriodeAnggaran")[0][0], "1");

    // Pairs that differ from the stored one in case, a trailing space, the year, or a leading zero
    // count as different, so the comparison neither folds case, trims, nor converts to numbers.
    for (const auto& [tahun, periode] : std::vector<std::pair<std::string, std::string>>{
             {"2024", "TAHAP 1"}, {"2024", "Tahap 1 "}, {"2025", "Tahap 1"}, {"02024", "Tahap 1"}})
        EXPECT_EQ(srv.api("POST", "/api/periodeanggaran", period(tahun, periode)).body, kCreated)
            << tahun << "/" << periode;
}

// Creating a period wraps a database failure in the JSON envelope with a fixed message, while a
// failed vendor create answers with the database's own text. The trigger's failure must also not
// be mistaken for a duplicate.
TEST(ResourcePeriods, OtherInsertFailureAnswers500Envelope) {
    TestServer srv;
    exec_sql(srv.db_path(),
             "CREATE TRIGGER refuse BEFORE INSERT ON PeriodeAnggaran "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto failed = srv.api("POST", "/api/periodeanggaran", period("2024", "1"));
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.header("Content-Type"), "application/json");
    EXPECT_EQ(failed.body, envelope("Terjadi kesalahan pada database", 500, "null"));
    EXPECT_EQ(srv.api("GET", "/api/periodeanggaran").body, envelope("Data kosong", 200, "[]"));
}

TEST(ResourceSeeds, AccountsInSeedOrderAndADeletedOneReturnsAfterRestart) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "resource-seeds-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    std::vector<std::string> seed_ids;
    // Seed ids are the decimal texts "1" to "89" in numeric order. Sorting them as text would put
    // "10" right after "1", so the list check also rules that out.
    for (int i = 1; i <= 89; ++i) seed_ids.push_back(std::to_string(i));

    // Declared outside the blocks to carry the original fifth record and the generated id from the
    // first server run to the second.
    std::string seed5, created_id;
    {
        TestServer::Options options;
        options.dir = dir;
        TestServer srv(options);
        auto list = srv.api("GET", "/api/rekeningbelanja");
        EXPECT_TRUE(list.body.starts_with(R"({"message":"Success","status":200,"data":[)"));
        // Stops the test on a mismatch, because the next line indexes the list: element 4 is the
        // record with id "5".
        ASSERT_EQ(column(list, "id_rekening"), seed_ids);
        seed5 = boost::json::serialize(list_data(list)[4]);
        auto one = srv.api("GET", "/api/rekeningbelanja/1");
        EXPECT_TRUE(one.body.starts_with(R"({"message":"Success","status":200,"data":)"
                                         R"({"id_rekening":"1",)"))
            << one.body;

        ASSERT_EQ(srv.api("POST", "/api/rekeningbelanja", R"(["9.9","Baru"])").body, kCreated);
        created_id = column(srv.api("GET", "/api/rekeningbelanja"), "id_rekening").back();
        // Sets up the second half: row 3 is edited and row 5 deleted, so the restart can show that
        // a changed seed row is kept while a missing one is put back.
        ASSERT_EQ(srv.api("PUT", "/api/rekeningbelanja/3", R"(["3.3","Diubah"])").body, kChanged);
        ASSERT_EQ(srv.api("DELETE", "/api/rekeningbelanja/5").body, kChanged);
        EXPECT_EQ(srv.api("GET", "/api/rekeningbelanja/5").body, kNotFound);
        // Ends the first run before a second server opens the same directory.
        srv.stop();
    }
    {
        TestServer::Options options;
        options.dir = dir;
        TestServer srv(options);
        auto list = srv.api("GET", "/api/rekeningbelanja");
        auto expected = seed_ids;
        // Index 4 is id "5". It is taken out of its old place and added after the created row,
        // because the restart inserts it anew: 88 seeds, then created_id, then "5", 90 in total.
        expected.erase(expected.begin() + 4);
        expected.push_back(created_id);
        expected.push_back("5");
        EXPECT_EQ(column(list, "id_rekening"), expected);
        // The returned row has its original content, not just its id.
        EXPECT_EQ(boost::json::serialize(list_data(list).back()), seed5);
        // The restart must not overwrite a seed row that is still there, so the edited values
        // survive.
        EXPECT_EQ(
            srv.api("GET", "/api/rekeningbelanja/3").body,
            envelope("Success", 200,
                     R"({"id_rekening":"3","kode_rekening":"3.3","kelompok_barang":"Diubah"})"));
        srv.stop();
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kelmora::test
