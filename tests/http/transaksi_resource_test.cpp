// The transaction header endpoints and the goods-line endpoints: answers, key order, the
// foreign-key refusals, and rows written directly with NULL and REAL values.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "test_server.hpp"
#include "transaksi_fixture.hpp"

namespace kelmora::test::transaksi {
namespace {

// Drives a running server through its HTTP API and checks the exact answers, then confirms the
// effect by reading back or by counting table rows. Rows normally arrive through create_transaksi
// and change through PUT bodies from the two builders below; some tests go round the API with
// exec_sql to store values that a PUT would refuse. Each test has its own TestServer from its
// fixture, so row counts depend on that test's steps alone. Within a test the steps build on each
// other, so moving or dropping one shifts later counts and list sizes.
const std::vector<std::string> kHeaderKeys = {
    "id_transaksi", "no_nota_pesanan", "tgl_nota_pesanan", "no_bast",    "tgl_bast",   "no_bap",
    "tgl_bap",      "no_bapb",         "tgl_bapb",         "no_bku",     "ppn",        "pph21",
    "pph23",        "pph25",           "id_periode",       "id_rekanan", "id_rekening"};
// The order counts, since the vectors are compared element by element. It is also the column order
// that the direct INSERT into Barang relies on.
const std::vector<std::string> kLineKeys = {"id_barang", "uraian_barang", "spesifikasi", "volume",
                                            "satuan",    "harga_satuan",  "id_transaksi"};

// Starts from the complete default header, because a change body that lacks a field is refused
// with 422. Only the two arguments differ from the defaults.
std::string update_header_body(const std::string& no_nota, std::int64_t ppn) {
    auto o = header_object(Header{});
    o["no_nota_pesanan"] = no_nota;
    o["ppn"] = ppn;
    return bj::serialize(o);
}

// Volume -3 and price 0 show that a change takes negative and zero numbers. The caller picks
// id_transaksi, so one builder serves for staying, moving to another transaction and pointing at
// none.
std::string update_line_body(const std::string& uraian, const std::string& id_transaksi) {
    bj::object o{
        {"uraian_barang", uraian}, {"spesifikasi", "baru"}, {"volume", -3},
        {"satuan", "rim"},         {"harga_satuan", 0},     {"id_transaksi", id_transaksi}};
    return bj::serialize(o);
}

class TransaksiHeader : public ::testing::Test {
  protected:
    TestServer srv;
};

TEST_F(TransaksiHeader, EmptyAndUnknownAnswers) {
    EXPECT_EQ(srv.api("GET", "/api/transaksibarang").body, kEmptyList);
    // An unknown id is answered with status 200, so only the body tells it apart from a success.
    for (const char* method : {"GET", "DELETE"}) {
        auto r = srv.api(method, "/api/transaksibarang/nope");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, kNotFound) << method;
    }
    // The body is complete, so the answer comes from the unknown id and not from a 422. The count
    // then shows that a PUT does not create the row.
    EXPECT_EQ(srv.api("PUT", "/api/transaksibarang/nope", update_header_body("X", 1)).body,
              kNotFound);
    EXPECT_EQ(count_rows(srv, "TransaksiBarang"), 0u);
}

TEST_F(TransaksiHeader, ListReadChangeAndDelete) {
    Header a;
    a.no_nota = "A";
    Header b;
    b.no_nota = "B";
    const std::string id_a = create_transaksi(srv, a, {});
    const std::string id_b = create_transaksi(srv, b, {});

    auto list = srv.api("GET", "/api/transaksibarang");
    EXPECT_EQ(list.header("Content-Type"), "application/json");
    auto lv = parse(list.body);
    EXPECT_EQ(keys_of(lv), (std::vector<std::string>{"message", "status", "data"}));
    EXPECT_EQ(text(lv, "message"), "Success");
    ASSERT_EQ(lv.at("data").as_array().size(), 2u);
    // The list is expected in the order of creation, A before B.
    EXPECT_EQ(text(lv.at("data").as_array()[0], "id_transaksi"), id_a);
    EXPECT_EQ(text(lv.at("data").as_array()[1], "id_transaksi"), id_b);

    auto read = parse(srv.api("GET", "/api/transaksibarang/" + id_a).body);
    EXPECT_EQ(keys_of(read.at("data")), kHeaderKeys);
    // The -23 comes from the default Header, which create_transaksi sent unchanged apart from
    // no_nota; negative amounts survive the round trip.
    EXPECT_EQ(read.at("data").at("pph23").as_int64(), -23);

    // Extra keys in the body change nothing of the id or the lines.
    auto body = header_object(Header{});
    body["no_nota_pesanan"] = "A2";
    body["ppn"] = -7;
    body["id_transaksi"] = "other";
    body["items"] = bj::array{bj::array{"x", "y", 1, "z", 1, 1}};
    EXPECT_EQ(srv.api("PUT", "/api/transaksibarang/" + id_a, bj::serialize(body)).body, kChanged);
    // The second, identical PUT alters no value and still answers kChanged: what counts is that
    // the row was found, not that its contents differ.
    EXPECT_EQ(srv.api("PUT", "/api/transaksibarang/" + id_a, bj::serialize(body)).body, kChanged);
    auto changed = parse(srv.api("GET", "/api/transaksibarang/" + id_a).body).at("data");
    EXPECT_EQ(text(changed, "id_transaksi"), id_a);
    EXPECT_EQ(text(changed, "no_nota_pesanan"), "A2");
    EXPECT_EQ(changed.at("ppn").as_int64(), -7);
    EXPECT_EQ(count_rows(srv, "Barang"), 0u);

    // Ids are compared byte for byte.
    std::string upper = id_a;
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values. The check also needs a lower-case letter in the id: with none, upper would equal
    // id_a and the row would be found.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(srv.api("GET", "/api/transaksibarang/" + upper).body, kNotFound);

    EXPECT_EQ(srv.api("DELETE", "/api/transaksibarang/" + id_a).body, kChanged);
    EXPECT_EQ(srv.api("DELETE", "/api/transaksibarang/" + id_a).body, kNotFound);
    // Two headers were created and one deleted; the repeated DELETE must not have touched B.
    EXPECT_EQ(count_rows(srv, "TransaksiBarang"), 1u);
}

TEST_F(TransaksiHeader, ChangeBodyRefusals) {
    const std::string id = create_transaksi(srv, Header{}, {});
    // Each helper spoils one field of an otherwise valid body, so the refusal can only be about
    // that field.
    auto without = [](const char* key) {
        auto o = header_object(Header{});
        o.erase(key);
        return bj::serialize(o);
    };
    auto with = [](const char* key, bj::value v) {
        auto o = header_object(Header{});
        o[key] = std::move(v);
        return bj::serialize(o);
    };
    // An array body is read by position. This one has nine texts, four numbers and two ids, 15
    // elements in all, and so lacks the last field, id_rekening.
    const std::string header15 = R"(["N","t","B","t","P","t","PB","t","K",1,2,3,4,"p","r"])";
    struct Case {
        std::string body;
        std::string reason_part;
    };
    // In the last case the array has its full 16 elements, but ppn is the text "1". Positions
    // count from zero: nine texts fill 0 to 8, so the message names position 9.
    const std::vector<Case> cases = {
        {without("pph21"), "missing field `pph21`"},
        {with("ppn", 12.5), "ppn"},
        {with("ppn", "12"), "ppn"},
        {with("tgl_nota_pesanan", nullptr), "tgl_nota_pesanan"},
        {header15,
         "invalid length 15, expected struct UpdateTransaksiBarangRequest with 16 elements"},
        {R"(["N","t","B","t","P","t","PB","t","K","1",2,3,4,"p","r","1"])",
         "type: 9: invalid type: string \"1\", expected i64"},
    };
    for (const auto& c : cases) {
        auto r = srv.api("PUT", "/api/transaksibarang/" + id, c.body);
        EXPECT_EQ(r.status, 422) << c.body;
        EXPECT_NE(r.body.find(c.reason_part), std::string::npos) << r.body;
    }
    // The default ppn of 11 is still there, so none of the refused bodies, some of which carried
    // another ppn, was stored even in part.
    EXPECT_EQ(
        parse(srv.api("GET", "/api/transaksibarang/" + id).body).at("data").at("ppn").as_int64(),
        11);
}

TEST_F(TransaksiHeader, DeleteOfHeaderWithLinesIsRefusedByTheForeignKey) {
    const std::string id = create_transaksi(srv, Header{}, {{"a", 1, 1}, {"b", 1, 1}});
    auto r = srv.api("DELETE", "/api/transaksibarang/" + id);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.header("Content-Type"), kTextType);
    EXPECT_EQ(r.body, kForeignKeyText);
    EXPECT_EQ(count_rows(srv, "TransaksiBarang"), 1u);
    // Both counts are unchanged: the refusal removes neither the header nor some of its lines.
    EXPECT_EQ(count_rows(srv, "Barang"), 2u);

    // The parsed answer needs a variable of its own, since the loop only refers to the array
    // inside it. Once both lines are gone, nothing refers to the header and the same DELETE
    // succeeds.
    const auto lines = parse(srv.api("GET", "/api/barangtransaksi/" + id).body);
    for (const auto& line : lines.at("data").as_array()) {
        EXPECT_EQ(srv.api("DELETE", "/api/barang/" + text(line, "id_barang")).body, kChanged);
    }
    EXPECT_EQ(srv.api("DELETE", "/api/transaksibarang/" + id).body, kChanged);
}

TEST_F(TransaksiHeader, RowsWrittenDirectly) {
    // With no column list, the 17 values must follow the table's column order. The NULLs fall on
    // tgl_nota_pesanan and on the last seven columns, ppn to id_rekening.
    exec_sql(srv.db_path(),
             "INSERT INTO TransaksiBarang VALUES ('nulls', 'N', NULL, 'B', 't', 'P', 't', 'PB', "
             "'t', 'K', NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    auto read = parse(srv.api("GET", "/api/transaksibarang/nulls").body).at("data");
    EXPECT_EQ(keys_of(read), kHeaderKeys);
    // NULL is answered as an empty text or as 0, depending on the field's type, and the key is not
    // left out.
    EXPECT_EQ(text(read, "tgl_nota_pesanan"), "");
    EXPECT_EQ(read.at("ppn").as_int64(), 0);
    EXPECT_EQ(text(read, "id_rekening"), "");

    exec_sql(srv.db_path(),
             "INSERT INTO TransaksiBarang VALUES ('real', 'N', 't', 'B', 't', 'P', 't', 'PB', "
             "'t', 'K', 1, 2, 12.5, 4, 'p', 'r', '1')");
    // Only pph23 holds a REAL, 12.5. That one row makes the whole list fail, although the row
    // 'nulls' beside it can be read.
    for (const char* target : {"/api/transaksibarang", "/api/transaksibarang/real"}) {
        auto r = srv.api("GET", target);
        EXPECT_EQ(r.status, 500) << target;
        EXPECT_EQ(r.header("Content-Type"), kTextType);
        // rfind with position 0 matches only at the start of the body; the rest of the message is
        // left open.
        EXPECT_EQ(r.body.rfind("error occurred while decoding column \"pph23\": ", 0), 0u)
            << r.body;
    }
    // The change and the delete of that row still work.
    EXPECT_EQ(srv.api("PUT", "/api/transaksibarang/real", update_header_body("R", 1)).body,
              kChanged);
    EXPECT_EQ(srv.api("DELETE", "/api/transaksibarang/real").body, kChanged);
    // The list answers again because the unreadable row is gone.
    EXPECT_EQ(srv.api("GET", "/api/transaksibarang").status, 200);
}

class TransaksiLines : public ::testing::Test {
  protected:
    TestServer srv;
};

TEST_F(TransaksiLines, EmptyAndUnknownAnswers) {
    EXPECT_EQ(srv.api("GET", "/api/barang").body, kEmptyList);
    const std::string id = create_transaksi(srv, Header{}, {});
    // A transaction without lines and an unknown transaction give the same empty list, so this
    // endpoint does not tell them apart.
    EXPECT_EQ(srv.api("GET", "/api/barangtransaksi/" + id).body, kEmptyList);
    EXPECT_EQ(srv.api("GET", "/api/barangtransaksi/nope").body, kEmptyList);
    EXPECT_EQ(srv.api("GET", "/api/barang/nope").body, kNotFound);
    EXPECT_EQ(srv.api("DELETE", "/api/barang/nope").body, kNotFound);
    // No line has the id: nothing changes and the foreign key is not looked at.
    EXPECT_EQ(srv.api("PUT", "/api/barang/nope", update_line_body("x", "missing")).body, kNotFound);
    EXPECT_EQ(count_rows(srv, "Barang"), 0u);
    // Lines are only created with their transaction.
    auto post = srv.api("POST", "/api/barang", update_line_body("x", id));
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.header("Allow"), "GET,HEAD");
}

TEST_F(TransaksiLines, ListReadChangeMoveAndDelete) {
    Header a;
    a.no_nota = "A";
    Header b;
    b.no_nota = "B";
    const std::string id_a =
        create_transaksi(srv, a, {{"a1", 1, 10}, {"a2", 2, 20}, {"a3", 3, 30}});
    const std::string id_b = create_transaksi(srv, b, {{"b1", 4, 40}});

    auto all = parse(srv.api("GET", "/api/barang").body).at("data").as_array();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(keys_of(all[0]), kLineKeys);

    auto of_a = parse(srv.api("GET", "/api/barangtransaksi/" + id_a).body);
    EXPECT_EQ(text(of_a, "message"), "Success");
    ASSERT_EQ(of_a.at("data").as_array().size(), 3u);
    for (const auto& l : of_a.at("data").as_array()) EXPECT_EQ(text(l, "id_transaksi"), id_a);
    // The second line is the one moved below; the read that follows confirms that it is "a2".
    const std::string moved = text(of_a.at("data").as_array()[1], "id_barang");

    auto read = parse(srv.api("GET", "/api/barang/" + moved).body);
    EXPECT_EQ(text(read, "message"), "Success");
    EXPECT_EQ(text(read.at("data"), "uraian_barang"), "a2");

    // Moving a line to another transaction.
    EXPECT_EQ(srv.api("PUT", "/api/barang/" + moved, update_line_body("pindah", id_b)).body,
              kChanged);
    EXPECT_EQ(
        parse(srv.api("GET", "/api/barangtransaksi/" + id_a).body).at("data").as_array().size(),
        2u);
    auto of_b = parse(srv.api("GET", "/api/barangtransaksi/" + id_b).body).at("data").as_array();
    // B had one line and gains the moved one, while A goes from three to two.
    ASSERT_EQ(of_b.size(), 2u);
    // The moved line's place in the list is not fixed, so it is looked up by id. Without the flag,
    // a list that lacks it would pass with nothing checked.
    bool found = false;
    for (const auto& l : of_b) {
        if (text(l, "id_barang") != moved) continue;
        found = true;
        EXPECT_EQ(text(l, "uraian_barang"), "pindah");
        EXPECT_EQ(l.at("volume").as_int64(), -3);
    }
    EXPECT_TRUE(found);

    // Moving it to a transaction that does not exist is refused; the line stays as it was.
    auto refused = srv.api("PUT", "/api/barang/" + moved, update_line_body("hilang", "missing"));
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.header("Content-Type"), kTextType);
    EXPECT_EQ(refused.body, kForeignKeyText);
    // The refused body also carried the text "hilang". Finding "pindah" shows that the change is
    // refused as a whole, not just its id_transaksi.
    auto after = parse(srv.api("GET", "/api/barang/" + moved).body).at("data");
    EXPECT_EQ(text(after, "uraian_barang"), "pindah");
    EXPECT_EQ(text(after, "id_transaksi"), id_b);

    // An array body; a body key "id_barang" is skipped.
    EXPECT_EQ(
        srv.api("PUT", "/api/barang/" + moved, R"(["arr","s",5,"u",6,")" + id_a + R"("])").body,
        kChanged);
    auto body = parse(update_line_body("x", id_a)).as_object();
    body["id_barang"] = "other";
    EXPECT_EQ(srv.api("PUT", "/api/barang/" + moved, bj::serialize(body)).body, kChanged);
    EXPECT_EQ(text(parse(srv.api("GET", "/api/barang/" + moved).body).at("data"), "id_barang"),
              moved);
    // Five elements: the id_transaksi at the end is missing.
    auto short_array = srv.api("PUT", "/api/barang/" + moved, R"(["arr","s",5,"u",6])");
    EXPECT_EQ(short_array.status, 422);
    EXPECT_NE(short_array.body.find(
                  "invalid length 5, expected struct UpdateBarangRequest with 6 elements"),
              std::string::npos);

    EXPECT_EQ(srv.api("DELETE", "/api/barang/" + moved).body, kChanged);
    EXPECT_EQ(srv.api("DELETE", "/api/barang/" + moved).body, kNotFound);
    // Four lines were created and one deleted; the moves between transactions changed no count.
    EXPECT_EQ(count_rows(srv, "Barang"), 3u);
}

TEST_F(TransaksiLines, RowsWrittenDirectly) {
    // The rows inserted below need a real transaction id so that the list by transaction finds
    // them too.
    const std::string id = create_transaksi(srv, Header{}, {});
    exec_sql(
        srv.db_path(),
        "INSERT INTO Barang VALUES ('nul', 'u', NULL, -4, 's', 9223372036854775807, '" + id + "')");
    auto read = parse(srv.api("GET", "/api/barang/nul").body).at("data");
    EXPECT_EQ(keys_of(read), kLineKeys);
    EXPECT_EQ(text(read, "spesifikasi"), "");
    EXPECT_EQ(read.at("volume").as_int64(), -4);
    // This is the largest signed 64-bit value. A detour through a double would round it to 2^63,
    // so the check shows that it stays an integer from database to JSON.
    EXPECT_EQ(read.at("harga_satuan").as_int64(), 9223372036854775807);

    // The first field that cannot be read names the error: volume comes before harga_satuan.
    exec_sql(srv.db_path(),
             "INSERT INTO Barang VALUES ('real', 'u', 's', 1, 's', 2.5, '" + id + "')");
    auto r = srv.api("GET", "/api/barang/real");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body.rfind("error occurred while decoding column \"harga_satuan\": ", 0), 0u)
        << r.body;
    // Now both numbers are fractions, volume 1.5 and harga_satuan 2.5, and the error must switch
    // from the later column to the earlier one.
    exec_sql(srv.db_path(), "UPDATE Barang SET volume = 1.5 WHERE id_barang = 'real'");
    for (const std::string& target : std::vector<std::string>{"/api/barang", "/api/barang/real",
                                                              "/api/barangtransaksi/" + id}) {
        auto rr = srv.api("GET", target);
        EXPECT_EQ(rr.status, 500) << target;
        EXPECT_EQ(rr.body.rfind("error occurred while decoding column \"volume\": ", 0), 0u)
            << rr.body;
    }
    // The change writes whole numbers over both fractions, volume -3 and price 0, without having
    // to read the old row, and so makes it readable again.
    EXPECT_EQ(srv.api("PUT", "/api/barang/real", update_line_body("ok", id)).body, kChanged);
    EXPECT_EQ(srv.api("GET", "/api/barang/real").status, 200);
}

}  // namespace
}  // namespace kelmora::test::transaksi
