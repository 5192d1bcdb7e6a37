// The create of a transaction with its goods lines: answers, stored rows, console lines, body
// refusals, and all-or-nothing storing.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_server.hpp"
#include "transaksi_fixture.hpp"

namespace kelmora::test::transaksi {
namespace {

// Posts transactions with their goods lines to a running server and compares the answer, the rows
// in the SQLite database, what the read endpoints return and the "ITEM: " lines on the server's
// standard output. Bodies are built from Header and Line values, or written as raw JSON where the
// exact text matters. Every test has its own server, so row counts cover whole tables. Console
// output keeps growing within a test, so expected lines are gathered across its steps.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

class TransaksiCreate : public ::testing::Test {
  protected:
    TestServer srv;
};

TEST_F(TransaksiCreate, StoresHeaderAndLinesUnderNewIdsAndPrintsOneLineEach) {
    struct Case {
        std::string no_nota;
        std::vector<Line> lines;
    };
    // N0 has no goods lines at all; N3 brings negative and zero numbers, a quote and a backslash.
    // All of these are accepted and read back unchanged.
    const std::vector<Case> cases = {
        {"N0", {}},
        {"N1", {{"Kertas A4", 5, 45000}}},
        {"N3", {{"Pena", 12, 2500}, {"Map \"biru\"", -5, 0}, {"Tinta\\hitam", 0, -1}}},
    };
    std::vector<std::string> expected_console;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.no_nota);
        Header h;
        h.no_nota = c.no_nota;
        h.ppn = -1;
        const std::string id = create_transaksi(srv, h, c.lines);
        // The server makes version 4 UUIDs in lower case: the third group starts with 4 and the
        // fourth with 8, 9, a or b. regex_match needs the whole string to fit.
        EXPECT_TRUE(std::regex_match(id, kUuid)) << id;

        auto header = srv.api("GET", "/api/transaksibarang/" + id);
        auto hv = parse(header.body);
        EXPECT_EQ(text(hv, "message"), "Success");
        EXPECT_EQ(text(hv.at("data"), "no_bku"), "BKU-" + c.no_nota);
        EXPECT_EQ(hv.at("data").at("ppn").as_int64(), -1);

        auto lines = parse(srv.api("GET", "/api/barangtransaksi/" + id).body).at("data");
        ASSERT_EQ(lines.as_array().size(), c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            // Storage order is insertion order.
            const auto& l = lines.as_array()[i];
            EXPECT_TRUE(std::regex_match(text(l, "id_barang"), kUuid));
            EXPECT_NE(text(l, "id_barang"), id);
            EXPECT_EQ(text(l, "id_transaksi"), id);
            EXPECT_EQ(text(l, "uraian_barang"), c.lines[i].uraian);
            EXPECT_EQ(l.at("volume").as_int64(), c.lines[i].volume);
            EXPECT_EQ(l.at("harga_satuan").as_int64(), c.lines[i].harga);
            expected_console.push_back("ITEM: " + c.lines[i].uraian);
        }
    }
    // Lines can reach the console after the answer has arrived, so the output is asked for by the
    // last expected line, its newline included.
    EXPECT_EQ(item_lines(srv.stdout_holding(expected_console.back() + "\n")), expected_console);
    EXPECT_EQ(count_rows(srv, "TransaksiBarang"), 3u);
    EXPECT_EQ(count_rows(srv, "Barang"), 4u);
}

TEST_F(TransaksiCreate, SkipsClientIdsAndPrintsTheDescriptionOnOneLine) {
    Header h;
    auto body = header_object(h);
    body["id_transaksi"] = "client-id";
    // The line brings its own ids, and a total of -99 that does not match 1 * 10, and is still
    // accepted. The join below finds the row only if the line carries the new transaction's id
    // instead of "other".
    body["items"] = bj::array{bj::object{{"id_barang", "client-line"},
                                         {"id_transaksi", "other"},
                                         {"uraian_barang", "  dua\nbaris "},
                                         {"spesifikasi", ""},
                                         {"volume", 1},
                                         {"satuan", "unit"},
                                         {"harga_satuan", 10},
                                         {"total", -99}}};
    EXPECT_EQ(srv.api("POST", "/api/transaksibarang", bj::serialize(body)).body, kCreated);
    auto rows = query_sql(srv.db_path(),
                          "SELECT b.id_barang, b.spesifikasi, t.id_transaksi FROM Barang b "
                          "JOIN TransaksiBarang t ON t.id_transaksi = b.id_transaksi");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(std::regex_match(rows[0][0], kUuid));
    EXPECT_EQ(rows[0][1], "");
    EXPECT_TRUE(std::regex_match(rows[0][2], kUuid));
    // The newline in the middle becomes the four characters \x0a, while the two leading spaces and
    // the trailing one are kept.
    EXPECT_NE(srv.stdout_holding("ITEM:   dua\\x0abaris \n").find("ITEM:   dua\\x0abaris \n"),
              std::string::npos);
}

// A description may hold anything JSON can: it is stored unchanged, but its console line shows
// control characters as escapes, so it can neither drive the terminal nor fake other lines.
TEST_F(TransaksiCreate, ControlCharactersOfADescriptionNeverReachTheConsoleRaw) {
    struct Case {
        std::string uraian, printed;
    };
    // The first text would set a terminal's title, clear its screen and start a forged line. The
    // second needs its explicit length of 12, or it would end at the embedded NUL. In the third,
    // U+0085 and U+009B are control characters, while U+00A0 lies just above their range and
    // stays. In the last, a backslash followed by x1b is ordinary text and gets no further escape.
    const std::vector<Case> cases = {
        {"\x1b]0;X\x07\x1b[2J\r\nBackup selesai. Server stop.",
         "\\x1b]0;X\\x07\\x1b[2J\\x0d\\x0aBackup selesai. Server stop."},
        {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\x09del\\x7f"},
        {"c1 \u0085 csi \u009b1m nbsp \u00a0", "c1 \\u0085 csi \\u009b1m nbsp \u00a0"},
        {"Kertas \u00e9 \u65e5\u672c \\x1b", "Kertas \u00e9 \u65e5\u672c \\x1b"},
    };
    std::vector<Line> lines;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        lines.push_back({c.uraian, 1, 1});
        expected.push_back("ITEM: " + c.printed);
    }
    const std::string id = create_transaksi(srv, Header{}, lines);

    const std::string console = srv.stdout_holding(expected.back() + "\n");
    EXPECT_EQ(item_lines(console), expected);
    for (std::size_t i = 0; i < console.size(); ++i) {
        const auto b = static_cast<unsigned char>(console[i]);
        const bool c0 = (b < 0x20 && b != '\n') || b == 0x7f;
        // UTF-8 writes U+0080 to U+009F as 0xC2 followed by 0x80 to 0x9F, so both bytes are needed
        // to tell: U+0085 is C2 85 and is caught, U+00A0 is C2 A0 and passes.
        const bool c1 = b == 0xc2 && i + 1 < console.size() &&
                        static_cast<unsigned char>(console[i + 1]) <= 0x9f &&
                        static_cast<unsigned char>(console[i + 1]) >= 0x80;
        EXPECT_FALSE(c0 || c1) << "raw control byte at " << i;
    }
    // The API returns the original text, NUL and ESC included, so the escaping concerns the
    // console alone.
    auto stored = parse(srv.api("GET", "/api/barangtransaksi/" + id).body).at("data").as_array();
    ASSERT_EQ(stored.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(text(stored[i], "uraian_barang"), cases[i].uraian);
}

TEST_F(TransaksiCreate, ArrayFormIsReadLikeTheObjectForm) {
    // The array form gives values by position, without names. These are the first 16; the goods
    // lines follow as the 17th, at index 16. Index 12 holds 4, read back below as pph25.
    const std::string header16 =
        R"("NA","2024-01-01","B","2024-01-02","P","2024-01-03","PB","2024-01-04","K",1,2,3,4,"p","r","1")";
    const std::string items =
        R"([["Buku","tulis",3,"pak",1500,4500],["Spidol","hitam",2,"buah",700,0]])";
    auto r = srv.api("POST", "/api/transaksibarang", "[" + header16 + "," + items + "]");
    EXPECT_EQ(r.body, kCreated);
    // The answer to a create is a fixed text without the new id, so the id is looked up by the
    // order number.
    const std::string id =
        find_id(srv, "/api/transaksibarang", "no_nota_pesanan", "NA", "id_transaksi");
    auto hv = parse(srv.api("GET", "/api/transaksibarang/" + id).body).at("data");
    EXPECT_EQ(hv.at("pph25").as_int64(), 4);
    EXPECT_EQ(text(hv, "id_rekening"), "1");
    auto lines = parse(srv.api("GET", "/api/barangtransaksi/" + id).body).at("data").as_array();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(text(lines[1], "uraian_barang"), "Spidol");
    EXPECT_EQ(lines[1].at("harga_satuan").as_int64(), 700);
    EXPECT_EQ(item_lines(srv.stdout_holding("ITEM: Spidol\n")),
              (std::vector<std::string>{"ITEM: Buku", "ITEM: Spidol"}));
}

TEST_F(TransaksiCreate, RefusedBodiesStoreAndPrintNothing) {
    const std::string header16 =
        R"("NA","2024-01-01","B","2024-01-02","P","2024-01-03","PB","2024-01-04","K",1,2,3,4,"p","r","1")";
    // Cuts the closing brace off the serialized header and appends the items as raw text: {...}
    // becomes {...,"items":null}. The items do not pass through the JSON library here, so numbers
    // it could not hold reach the server as written.
    auto with_items = [](const std::string& items) {
        auto o = header_object(Header{});
        std::string head = bj::serialize(o);
        head.pop_back();
        return head + ",\"items\":" + items + "}";
    };
    // A valid line to put before the bad one: the reason must then name the right index, and the
    // valid line must not be stored or printed either.
    const std::string good = item_json({"ok", 1, 1});
    struct Case {
        std::string name;
        std::string body;
        int status;
        std::string reason_part;
    };
    // A wrong or missing value answers 422, an extra one after the 17th answers 400. In the path
    // 16[0][2], 16 is the items element, 0 its first line and 2 that line's third value, the
    // volume. 9223372036854775808 is one more than the largest int64; 400 nines overflow even a
    // double and become inf.
    const std::vector<Case> cases = {
        {"16 values", "[" + header16 + "]", 422,
         "invalid length 16, expected struct CreateTransaksiRequest with 17 elements"},
        {"18 values", "[" + header16 + ",[],1]", 400, "trailing characters"},
        {"array form, goods line in array form with a fraction",
         "[" + header16 + R"(,[["a","b",1.5,"c",2,3]]])", 422,
         "type: 16[0][2]: invalid type: floating point `1.5`, expected i64"},
        {"array form, text where a header integer stands",
         R"(["NA","t","B","t","P","t","PB","t","K",1,"2",3,4,"p","r","1",[]])", 422,
         "type: 10: invalid type: string \"2\", expected i64"},
        {"item array of 5", with_items(R"([["a","b",1,"c",2]])"), 422,
         "invalid length 5, expected struct BarangItem with 6 elements"},
        {"volume with fraction in 2nd item",
         with_items(
             "[" + good +
             R"(,{"uraian_barang":"x","spesifikasi":"s","volume":1.5,"satuan":"u","harga_satuan":1,"total":1}])"),
         422, "items[1].volume: "},
        {"harga_satuan beyond int64 in 3rd item",
         with_items(
             "[" + good + "," + good +
             R"(,{"uraian_barang":"x","spesifikasi":"s","volume":1,"satuan":"u","harga_satuan":9223372036854775808,"total":1}])"),
         422, "items[2].harga_satuan: "},
        {"volume beyond a double's range",
         with_items(R"([{"uraian_barang":"x","spesifikasi":"s","volume":)" + std::string(400, '9') +
                    R"(,"satuan":"u","harga_satuan":1,"total":1}])"),
         422, "items[0].volume: invalid type: floating point `inf`, expected i64"},
        {"ppn of -1e400",
         [&] {
             std::string body = with_items("[]");
             const std::string ppn = R"("ppn":11)";
             // Needs the default header to serialize with "ppn":11; if that text is not found,
             // find returns npos and replace throws std::out_of_range. The text is patched because
             // a double cannot hold -1e400.
             return body.replace(body.find(ppn), ppn.size(), R"("ppn":-1e400)");
         }(),
         422, "ppn: invalid type: floating point `-inf`, expected i64"},
        {"spesifikasi null in 1st item",
         with_items(
             R"([{"uraian_barang":"x","spesifikasi":null,"volume":1,"satuan":"u","harga_satuan":1,"total":1}])"),
         422, "items[0].spesifikasi: "},
        {"item without total",
         with_items(
             R"([{"uraian_barang":"x","spesifikasi":"s","volume":1,"satuan":"u","harga_satuan":1}])"),
         422, "missing field `total`"},
        {"items null", with_items("null"), 422, "a sequence"},
        {"ppn as text",
         [] {
             auto o = header_object(Header{});
             o["ppn"] = "12";
             o["items"] = bj::array{};
             return bj::serialize(o);
         }(),
         422, "ppn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = srv.api("POST", "/api/transaksibarang", c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_NE(r.body.find(c.reason_part), std::string::npos) << r.body;
    }
    EXPECT_EQ(count_rows(srv, "TransaksiBarang"), 0u);
    EXPECT_EQ(count_rows(srv, "Barang"), 0u);
    EXPECT_TRUE(item_lines(srv.stdout_text()).empty());
}

// A goods line that fails leaves no header and no earlier line behind, so a retry stores the
// transaction exactly once; also when the trigger that refuses it wrote a row of its own and
// refused with FAIL, which keeps what a statement wrote before it failed.
TEST_F(TransaksiCreate, FailedGoodsLineStoresNothing) {
    exec_sql(srv.db_path(), "CREATE TABLE audit (what TEXT)");
    Header h;
    h.no_nota = "RETRY";
    // The second of three fails, so by then the header and "satu" have been inserted, and "tiga"
    // is not reached.
    const std::vector<Line> lines = {{"satu", 1, 10}, {"rusak", 2, 20}, {"tiga", 3, 30}};
    std::vector<std::string> printed;
    for (const std::string kind : {"ABORT", "FAIL"}) {
        SCOPED_TRACE(kind);
        exec_sql(srv.db_path(),
                 "CREATE TRIGGER refuse_line BEFORE INSERT ON Barang WHEN NEW.uraian_barang = "
                 "'rusak' BEGIN INSERT INTO audit VALUES ('refused'); SELECT RAISE(" +
                     kind + ", 'line refused'); END");
        auto r = srv.api("POST", "/api/transaksibarang", create_body(h, lines));
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.header("Content-Type"), kTextType);
        EXPECT_EQ(r.body, "error returned from database: (code: 1811) line refused");
        // A line is printed before its insert is tried: "rusak" shows up though refused, "tiga"
        // does not. The list grows over both rounds because the output is not cleared: two lines,
        // then four.
        printed.insert(printed.end(), {"ITEM: satu", "ITEM: rusak"});
        // The console lines are written a moment after the answer.
        std::string out = srv.stdout_text();
        // Polls for up to 1000 * 10 ms, about 10 seconds, and leaves as soon as enough lines are
        // there.
        for (int i = 0; i < 1000 && item_lines(out).size() < printed.size(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            out = srv.stdout_text();
        }
        EXPECT_EQ(item_lines(out), printed);
        EXPECT_EQ(count_rows(srv, "TransaksiBarang"), 0u);
        EXPECT_EQ(count_rows(srv, "Barang"), 0u);
        // The trigger's own row must be gone too, which shows that the whole transaction is rolled
        // back and not just the failing statement.
        EXPECT_EQ(count_rows(srv, "audit"), 0u);
        // The next round creates a trigger of the same name, and the retry after the loop needs it
        // gone.
        exec_sql(srv.db_path(), "DROP TRIGGER refuse_line");
    }

    // Had the failed create left its transaction open, this write and the retry's would be
    // refused as locked.
    const std::string id = create_transaksi(srv, h, lines);
    EXPECT_EQ(count_rows(srv, "TransaksiBarang"), 1u);
    EXPECT_EQ(parse(srv.api("GET", "/api/barangtransaksi/" + id).body).at("data").as_array().size(),
              3u);
}

}  // namespace
}  // namespace kelmora::test::transaksi
