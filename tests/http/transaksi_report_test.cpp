// The two reports, the transaction detail and the whole-transaction delete, over a small data
// set built through the API.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_server.hpp"
#include "transaksi_fixture.hpp"

namespace kelmora::test::transaksi {
namespace {

// Checks the reports that join transactions with their goods lines, vendor, account and budget
// period, as well as the detail and the delete of a single transaction. The shared fixture builds
// four transactions through the API; the tests read them back, change or delete what they refer
// to, and compare which ones still appear. Expected totals come from the fixture's numbers, so a
// change to its data has to be followed through the tests. Triggers or a changed view, set
// directly in the SQLite database, bring about failures and states that plain API calls do not.
const std::vector<std::string> kReportKeys = {"id_periode",
                                              "id_transaksi",
                                              "id_barang",
                                              "id_rekening",
                                              "kode_rekening",
                                              "kelompok_barang",
                                              "jumlah_transaksi",
                                              "pagu",
                                              "periode_anggaran",
                                              "tahun_anggaran",
                                              "status",
                                              "no_nota_pesanan",
                                              "tgl_nota_pesanan",
                                              "no_bast",
                                              "tgl_bast",
                                              "no_bap",
                                              "tgl_bap",
                                              "no_bapb",
                                              "tgl_bapb",
                                              "no_bku",
                                              "ppn",
                                              "pph21",
                                              "pph23",
                                              "pph25",
                                              "uraian_barang",
                                              "spesifikasi",
                                              "satuan",
                                              "volume",
                                              "harga_satuan",
                                              "jumlah",
                                              "id_rekanan",
                                              "nm_rekanan",
                                              "penandatangan",
                                              "npwp",
                                              "status_rekanan",
                                              "alamat",
                                              "jabatan",
                                              "total"};
// These are the keys above without id_barang, the six line values from uraian_barang to jumlah,
// status_rekanan and total: a row here stands for a transaction, not for a goods line. Tests
// compare the lists as sequences, so the order of the keys counts as well.
const std::vector<std::string> kViewTransaksiKeys = {"id_periode",
                                                     "id_transaksi",
                                                     "id_rekening",
                                                     "kode_rekening",
                                                     "kelompok_barang",
                                                     "jumlah_transaksi",
                                                     "pagu",
                                                     "periode_anggaran",
                                                     "tahun_anggaran",
                                                     "status",
                                                     "no_nota_pesanan",
                                                     "tgl_nota_pesanan",
                                                     "no_bast",
                                                     "tgl_bast",
                                                     "no_bap",
                                                     "tgl_bap",
                                                     "no_bapb",
                                                     "tgl_bapb",
                                                     "no_bku",
                                                     "ppn",
                                                     "pph21",
                                                     "pph23",
                                                     "pph25",
                                                     "id_rekanan",
                                                     "nm_rekanan",
                                                     "penandatangan",
                                                     "npwp",
                                                     "alamat",
                                                     "jabatan"};

// The 404 stands in the body only; the HTTP status of this answer is 200.
constexpr const char* kTransaksiNotFound =
    R"({"message":"Transaksi tidak ditemukan","status":404,"data":null})";
// Also the answer for an id that matches nothing, so a client cannot tell from it whether a row
// was removed.
constexpr const char* kDeleted =
    R"({"message":"Transaksi berhasil dihapus","status":200,"data":null})";

// Checks with EXPECT because ASSERT needs a function returning void. After a wrong status it still
// parses the body, and at or as_array throws when the answer has no data array, which fails the
// test.
bj::array data_array(TestServer& srv, const std::string& target) {
    auto r = srv.api("GET", target);
    EXPECT_EQ(r.status, 200) << r.body;
    return parse(r.body).at("data").as_array();
}

// Two periods, two vendors, one account; in period 1: T1 (three lines, 18,500), T2 (one line,
// 20,000, later tgl_bast) and T3 (no lines); in period 2: T4 (one line, 3,000, vendor 2).
class TransaksiReport : public ::testing::Test {
  protected:
    // The order matters: transactions need the ids of their period and vendor, and make reads acc,
    // so these come first.
    void SetUp() override {
        p1 = create_periode(srv, "Tahap 1");
        p2 = create_periode(srv, "Tahap 2");
        v1 = create_rekanan(srv, "CV Satu");
        v2 = create_rekanan(srv, "CV Dua");
        acc = create_rekening(srv, "5.1.02.99");
        // 2 * 5000 + 1 * 7500 + 4 * 250 = 10000 + 7500 + 1000 = 18500. The three line values
        // differ, so a test can tell the lines apart.
        t1 = make("T1", "2024-02-10", p1, v1,
                  {{"Pena", 2, 5000}, {"Kertas", 1, 7500}, {"Klip", 4, 250}});
        t2 = make("T2", "2024-05-01", p1, v1, {{"Printer", 1, 20000}});
        t3 = make("T3", "2024-03-01", p1, v1, {});
        t4 = make("T4", "2023-12-31", p2, v2, {{"Map", 3, 1000}});
    }
    // Sets the order number and the fields that the reports join or sort by, and leaves the rest
    // at the Header defaults. Returns the id the server gave the transaction.
    std::string make(const std::string& no_nota, const std::string& tgl_bast,
                     const std::string& periode, const std::string& rekanan,
                     const std::vector<Line>& lines) {
        Header h;
        h.no_nota = no_nota;
        h.tgl_bast = tgl_bast;
        h.id_periode = periode;
        h.id_rekanan = rekanan;
        h.id_rekening = acc;
        return create_transaksi(srv, h, lines);
    }
    // The set folds the rows of one transaction together, T1's three lines giving one id. It shows
    // which transactions appear, not how many rows they have.
    std::set<std::string> report_transactions(const std::string& target) {
        std::set<std::string> ids;
        for (const auto& row : data_array(srv, target)) ids.insert(text(row, "id_transaksi"));
        return ids;
    }

    TestServer srv;
    std::string p1, p2, v1, v2, acc, t1, t2, t3, t4;
};

TEST_F(TransaksiReport, AllGoodsLinesWithTheirTransactionsTotal) {
    auto rows = data_array(srv, "/api/viewtransaksibarang");
    // T1 gives three rows, T2 and T4 one each; T3 has no lines and so no row.
    ASSERT_EQ(rows.size(), 5u);
    const std::map<std::string, std::int64_t> totals = {{t1, 18500}, {t2, 20000}, {t4, 3000}};
    std::int64_t sum_of_jumlah_t1 = 0;
    for (const auto& row : rows) {
        EXPECT_EQ(keys_of(row), kReportKeys);
        const std::string id = text(row, "id_transaksi");
        ASSERT_TRUE(totals.count(id)) << id;
        // Each row repeats the total of its whole transaction: all three rows of T1 carry 18500,
        // while jumlah is the value of that line alone.
        EXPECT_EQ(row.at("total").as_int64(), totals.at(id));
        EXPECT_EQ(row.at("jumlah").as_int64(),
                  row.at("volume").as_int64() * row.at("harga_satuan").as_int64());
        if (id == t1) sum_of_jumlah_t1 += row.at("jumlah").as_int64();
    }
    EXPECT_EQ(sum_of_jumlah_t1, 18500);
    const auto& any = rows[0];
    EXPECT_EQ(text(any, "kode_rekening"), "5.1.02.99");
    EXPECT_EQ(text(any, "status"), "aktif");
    EXPECT_EQ(text(any, "status_rekanan"), "aktif");
    // The value is 7 although the data set has four transactions, so it is a stored figure and not
    // a count of them.
    EXPECT_EQ(any.at("jumlah_transaksi").as_int64(), 7);
}

TEST_F(TransaksiReport, ByPeriodOneRowPerTransactionNewestBastFirst) {
    auto rows = data_array(srv, "/api/viewtransaksibarang/" + p1);
    // T1's three lines are folded into one row, T2 gives the other, and T3, also in this period,
    // is left out for having no lines.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(keys_of(rows[0]), kReportKeys);
    EXPECT_EQ(text(rows[0], "id_transaksi"), t2);
    EXPECT_EQ(rows[0].at("total").as_int64(), 20000);
    EXPECT_EQ(text(rows[1], "id_transaksi"), t1);
    EXPECT_EQ(rows[1].at("total").as_int64(), 18500);
    const auto jumlah = rows[1].at("jumlah").as_int64();
    // The folded row shows one of T1's lines, and which one is not fixed, so all three line values
    // are accepted; total still covers all of them.
    EXPECT_TRUE(jumlah == 10000 || jumlah == 7500 || jumlah == 1000) << jumlah;

    // tgl_bast is compared as text: "15-01-2024" comes before "01-03-2024".
    auto body = header_object(Header{});
    // The update sends a full header, so the links to period, vendor and account must be set again
    // for T1 to stay in the report.
    body["id_periode"] = p1;
    body["id_rekanan"] = v1;
    body["id_rekening"] = acc;
    body["no_nota_pesanan"] = "T1";
    body["tgl_bast"] = "01-03-2024";
    EXPECT_EQ(srv.api("PUT", "/api/transaksibarang/" + t1, bj::serialize(body)).body, kChanged);
    body["no_nota_pesanan"] = "T2";
    body["tgl_bast"] = "15-01-2024";
    EXPECT_EQ(srv.api("PUT", "/api/transaksibarang/" + t2, bj::serialize(body)).body, kChanged);
    rows = data_array(srv, "/api/viewtransaksibarang/" + p1);
    ASSERT_EQ(rows.size(), 2u);
    // The rows come in falling text order, and '1' is greater than '0' in the first character. By
    // calendar, 1 March would be the newer date and come first.
    EXPECT_EQ(text(rows[0], "tgl_bast"), "15-01-2024");
    EXPECT_EQ(text(rows[1], "tgl_bast"), "01-03-2024");

    const std::string empty = R"({"message":"Success","status":200,"data":[]})";
    EXPECT_EQ(srv.api("GET", "/api/viewtransaksibarang/nope").body, empty);
    // The id is matched by exact letter case: the same period in capitals finds nothing.
    std::string upper = p1;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(srv.api("GET", "/api/viewtransaksibarang/" + upper).body, empty);
}

TEST_F(TransaksiReport, TransactionReport) {
    auto rows = data_array(srv, "/api/viewtransaksi");
    ASSERT_EQ(rows.size(), 4u);  // T3 has no lines but is in this report
    std::set<std::string> ids;
    for (const auto& row : rows) {
        EXPECT_EQ(keys_of(row), kViewTransaksiKeys);
        ids.insert(text(row, "id_transaksi"));
    }
    EXPECT_EQ(ids, (std::set<std::string>{t1, t2, t3, t4}));

    // Given a period, this report answers a single object instead of a list. Period 2 has just T4,
    // so the outcome is certain.
    auto one = parse(srv.api("GET", "/api/viewtransaksi/" + p2).body);
    EXPECT_EQ(text(one, "message"), "Success");
    ASSERT_TRUE(one.at("data").is_object());
    EXPECT_EQ(text(one.at("data"), "id_transaksi"), t4);
    EXPECT_EQ(text(one.at("data"), "nm_rekanan"), "CV Dua");
    // Period 1 has three transactions and the answer holds one of them; the test leaves open
    // which.
    auto of_p1 = parse(srv.api("GET", "/api/viewtransaksi/" + p1).body).at("data");
    ASSERT_TRUE(of_p1.is_object());
    EXPECT_EQ(text(of_p1, "id_periode"), p1);
    EXPECT_EQ(srv.api("GET", "/api/viewtransaksi/nope").body, kNotFound);
}

TEST_F(TransaksiReport, TransactionsDropOutWithTheirVendorAccountOrPeriod) {
    const std::set<std::string> all_lines = {t1, t2, t4};
    EXPECT_EQ(report_transactions("/api/viewtransaksibarang"), all_lines);

    // Deleting a vendor is allowed while T4 still refers to it. T4 then leaves both reports and
    // the detail for want of a vendor row to join, though its own row remains.
    EXPECT_EQ(srv.api("DELETE", "/api/rekanan/" + v2).body, kChanged);
    EXPECT_EQ(report_transactions("/api/viewtransaksibarang"), (std::set<std::string>{t1, t2}));
    EXPECT_EQ(report_transactions("/api/viewtransaksi"), (std::set<std::string>{t1, t2, t3}));
    EXPECT_EQ(srv.api("GET", "/api/transaksi/" + t4).body, kTransaksiNotFound);
    // The transaction itself stays.
    EXPECT_EQ(text(parse(srv.api("GET", "/api/transaksibarang/" + t4).body), "message"), "Success");

    // T1, T2 and T3 all belong to p1, and T4 is already out since its vendor went, so both reports
    // become empty.
    EXPECT_EQ(srv.api("DELETE", "/api/periodeanggaran/" + p1).body, kChanged);
    EXPECT_EQ(srv.api("GET", "/api/viewtransaksibarang").body, kEmptyList);
    EXPECT_EQ(srv.api("GET", "/api/viewtransaksi").body, kEmptyList);
    EXPECT_EQ(srv.api("GET", "/api/transaksi/" + t1).body, kTransaksiNotFound);

    // Back with a new vendor for T4, then its account goes.
    const std::string v3 = create_rekanan(srv, "CV Tiga");
    // An update can link T4 to an existing vendor again. Its goods lines were untouched, so it
    // returns to the report at once.
    auto body = header_object(Header{});
    body["no_nota_pesanan"] = "T4";
    body["id_periode"] = p2;
    body["id_rekanan"] = v3;
    body["id_rekening"] = acc;
    EXPECT_EQ(srv.api("PUT", "/api/transaksibarang/" + t4, bj::serialize(body)).body, kChanged);
    EXPECT_EQ(report_transactions("/api/viewtransaksibarang"), (std::set<std::string>{t4}));
    EXPECT_EQ(srv.api("DELETE", "/api/rekeningbelanja/" + acc).body, kChanged);
    EXPECT_EQ(srv.api("GET", "/api/viewtransaksibarang").body, kEmptyList);
    EXPECT_EQ(srv.api("GET", "/api/viewtransaksi/" + p2).body, kNotFound);
}

TEST_F(TransaksiReport, DetailAnswers) {
    auto found = parse(srv.api("GET", "/api/transaksi/" + t1).body);
    EXPECT_EQ(keys_of(found), (std::vector<std::string>{"message", "status", "data"}));
    EXPECT_EQ(text(found, "message"), "Success");
    EXPECT_EQ(found.at("status").as_int64(), 200);
    const auto& data = found.at("data");
    EXPECT_EQ(keys_of(data), (std::vector<std::string>{"transaksi", "barang"}));
    EXPECT_EQ(keys_of(data.at("transaksi")), kReportKeys);
    EXPECT_EQ(data.at("transaksi").at("total").as_int64(), 18500);
    const auto jumlah = data.at("transaksi").at("jumlah").as_int64();
    EXPECT_TRUE(jumlah == 10000 || jumlah == 7500 || jumlah == 1000) << jumlah;
    ASSERT_EQ(data.at("barang").as_array().size(), 3u);
    for (const auto& l : data.at("barang").as_array()) EXPECT_EQ(text(l, "id_transaksi"), t1);

    // No lines, unknown id, other letter case: the report has no row.
    std::string upper = t1;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string& id : {t3, std::string("nope"), upper}) {
        auto r = srv.api("GET", "/api/transaksi/" + id);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, kTransaksiNotFound) << id;
    }

    // "Data barang kosong": the report has the transaction while its line list is empty. A
    // database whose report view already exists keeps its definition; one that also shows
    // transactions without lines makes that state lasting.
    auto view = query_sql(srv.db_path(),
                          "SELECT sql FROM sqlite_master WHERE name = 'view_transaksi_barang'");
    std::string sql = view.at(0).at(0);
    const std::regex inner_join_barang("INNER\\s+JOIN\\s+Barang", std::regex::icase);
    // Without a match, regex_replace would return the text unchanged and the state wanted here
    // would not arise. The printed definition then shows why.
    ASSERT_TRUE(std::regex_search(sql, inner_join_barang)) << sql;
    sql = std::regex_replace(sql, inner_join_barang, "LEFT JOIN Barang");
    // sqlite_master keeps the full CREATE VIEW statement, so the changed text can be run as it is
    // once the old view is dropped. With the left join, T3 gets a row whose goods-line columns
    // have no values.
    exec_sql(srv.db_path(), "DROP VIEW view_transaksi_barang; " + sql);
    auto kosong = parse(srv.api("GET", "/api/transaksi/" + t3).body);
    EXPECT_EQ(text(kosong, "message"), "Data barang kosong");
    EXPECT_EQ(kosong.at("status").as_int64(), 200);
    EXPECT_EQ(text(kosong.at("data").at("transaksi"), "id_transaksi"), t3);
    // A sum over no lines must come out as the number 0, not null.
    EXPECT_EQ(kosong.at("data").at("transaksi").at("total").as_int64(), 0);
    EXPECT_TRUE(kosong.at("data").at("barang").as_array().empty());
}

TEST_F(TransaksiReport, WholeDelete) {
    auto r = srv.api("DELETE", "/api/deletetransaksi/" + t1);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kDeleted);
    EXPECT_EQ(srv.api("GET", "/api/barangtransaksi/" + t1).body, kEmptyList);
    EXPECT_EQ(srv.api("GET", "/api/transaksibarang/" + t1).body, kNotFound);
    EXPECT_EQ(srv.api("GET", "/api/transaksi/" + t1).body, kTransaksiNotFound);
    EXPECT_EQ(count_rows(srv, "Barang"), 2u);

    // Unknown id and a transaction without lines: the same answer.
    EXPECT_EQ(srv.api("DELETE", "/api/deletetransaksi/nope").body, kDeleted);
    EXPECT_EQ(srv.api("DELETE", "/api/deletetransaksi/" + t3).body, kDeleted);
    // Four transactions less T1 and T3; the unknown id removed nothing.
    EXPECT_EQ(count_rows(srv, "TransaksiBarang"), 2u);
}

// The header delete failing after the lines' delete leaves both in place; also when the
// trigger that refuses it wrote a row of its own and refused with FAIL, which keeps what a
// statement wrote before it failed.
TEST_F(TransaksiReport, FailedWholeDeleteDeletesNothing) {
    exec_sql(srv.db_path(), "CREATE TABLE audit (what TEXT)");
    for (const std::string kind : {"ABORT", "FAIL"}) {
        SCOPED_TRACE(kind);
        // By the time this trigger fires the lines are already deleted, so neither ABORT nor FAIL
        // brings them back by itself: both act on the failing statement, and the server has to
        // roll back the whole transaction.
        exec_sql(srv.db_path(),
                 "CREATE TRIGGER keep_header BEFORE DELETE ON TransaksiBarang BEGIN "
                 "INSERT INTO audit VALUES ('kept'); SELECT RAISE(" +
                     kind + ", 'header kept'); END");
        auto r = srv.api("DELETE", "/api/deletetransaksi/" + t1);
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.header("Content-Type"), kTextType);
        EXPECT_EQ(r.body, "error returned from database: (code: 1811) header kept");
        EXPECT_EQ(data_array(srv, "/api/barangtransaksi/" + t1).size(), 3u);
        EXPECT_EQ(parse(srv.api("GET", "/api/transaksi/" + t1).body)
                      .at("data")
                      .at("transaksi")
                      .at("total")
                      .as_int64(),
                  18500);
        EXPECT_EQ(count_rows(srv, "audit"), 0u);
        exec_sql(srv.db_path(), "DROP TRIGGER keep_header");
    }

    EXPECT_EQ(srv.api("DELETE", "/api/deletetransaksi/" + t1).body, kDeleted);
    // Four less T1: the refused attempts have left nothing behind that blocks a later delete.
    EXPECT_EQ(count_rows(srv, "TransaksiBarang"), 3u);
}

class TransaksiReportEmpty : public ::testing::Test {
  protected:
    TestServer srv;
};

TEST_F(TransaksiReportEmpty, EmptyReports) {
    EXPECT_EQ(srv.api("GET", "/api/viewtransaksibarang").body, kEmptyList);
    EXPECT_EQ(srv.api("GET", "/api/viewtransaksibarang/p").body,
              R"({"message":"Success","status":200,"data":[]})");
    EXPECT_EQ(srv.api("GET", "/api/viewtransaksi").body, kEmptyList);
    EXPECT_EQ(srv.api("GET", "/api/viewtransaksi/p").body, kNotFound);
    EXPECT_EQ(srv.api("GET", "/api/transaksi/p").body, kTransaksiNotFound);
    // Sent with request instead of api, the same reports answer 401 with an empty body.
    for (const char* target :
         {"/api/viewtransaksibarang", "/api/viewtransaksi/p", "/api/transaksi/p"}) {
        auto r = srv.request("GET", target);
        EXPECT_EQ(r.status, 401) << target;
        EXPECT_EQ(r.body, "");
    }
    EXPECT_EQ(srv.request("DELETE", "/api/deletetransaksi/p").status, 401);
    EXPECT_EQ(srv.api("POST", "/api/transaksi/p").status, 405);
}

// A line value or a transaction total beyond the signed 64-bit range is never answered as a
// number: every read that carries it gives the 500 text answer.
class TransaksiOverflow : public TransaksiReport {};

TEST_F(TransaksiOverflow, LineValueBeyondRange) {
    // 2 * 9223372036854775807 does not fit in 64 bits. SQLite turns an overflowing integer product
    // into a floating-point value, which cannot be decoded as an integer, hence the error that
    // names jumlah. The other transactions of p1 are intact, yet both lists fail as a whole
    // because of this one line.
    const std::string t = make("BIG", "2024-06-01", p1, v1, {{"Mahal", 2, 9223372036854775807}});
    for (const std::string& target : std::vector<std::string>{
             "/api/viewtransaksibarang", "/api/viewtransaksibarang/" + p1, "/api/transaksi/" + t}) {
        auto r = srv.api("GET", target);
        EXPECT_EQ(r.status, 500) << target;
        EXPECT_EQ(r.header("Content-Type"), kTextType);
        EXPECT_EQ(r.body.rfind("error occurred while decoding column \"jumlah\": ", 0), 0u)
            << r.body;
    }
}

TEST_F(TransaksiOverflow, TotalBeyondRange) {
    // Each line value fits by itself, 9223372036854775807 and 1, but their sum is one too large.
    // SQLite's sum over integers then stops with its own error instead of giving a floating-point
    // value, so the answer differs from the one for a single oversized line.
    const std::string t =
        make("SUM", "2024-06-01", p2, v1, {{"a", 1, 9223372036854775807}, {"b", 1, 1}});
    for (const std::string& target : std::vector<std::string>{
             "/api/viewtransaksibarang", "/api/viewtransaksibarang/" + p2, "/api/transaksi/" + t}) {
        auto r = srv.api("GET", target);
        EXPECT_EQ(r.status, 500) << target;
        EXPECT_EQ(r.header("Content-Type"), kTextType);
        EXPECT_EQ(r.body, "error returned from database: (code: 1) integer overflow");
    }
    // Other periods are unaffected; the lines themselves can still be read.
    EXPECT_EQ(data_array(srv, "/api/viewtransaksibarang/" + p1).size(), 2u);
    EXPECT_EQ(data_array(srv, "/api/barangtransaksi/" + t).size(), 2u);
    // The largest total that fits is answered exactly.
    const std::string b = text(data_array(srv, "/api/barangtransaksi/" + t)[1], "id_barang");
    // The six values go by position, with the transaction's id in the last place, where a line in
    // a create has its total. A price of 0 makes this line worth 1 * 0 = 0, so the sum drops back
    // to exactly 9223372036854775807.
    EXPECT_EQ(srv.api("PUT", "/api/barang/" + b, R"(["b","s",1,"u",0,")" + t + R"("])").body,
              kChanged);
    for (const auto& row : data_array(srv, "/api/viewtransaksibarang")) {
        if (text(row, "id_transaksi") == t) {
            EXPECT_EQ(row.at("total").as_int64(), 9223372036854775807);
        }
    }
    // The newest tgl_bast comes first: SUM has 2024-06-01 and T4 has 2023-12-31, so row 0 belongs
    // to SUM.
    EXPECT_EQ(data_array(srv, "/api/viewtransaksibarang/" + p2)[0].at("total").as_int64(),
              9223372036854775807);
}

}  // namespace
}  // namespace kelmora::test::transaksi
