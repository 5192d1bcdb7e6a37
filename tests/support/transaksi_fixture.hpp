/*
 * Builds request bodies, posts them to a running TestServer and reads the outcome back. A
 * successful create answers with null data and no id, so each create helper posts first, compares
 * the body with kCreated and then searches the list at the same path through find_id. Failed
 * checks are EXPECTs: they are recorded, but the helper carries on and may return an empty id. The
 * helpers keep no state of their own; what they create lives in the server passed in.
 */
#pragma once
// Helpers of the procurement tests: request bodies, ids looked up through the API, console
// lines, JSON key order.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "test_server.hpp"

namespace kelmora::test::transaksi {

namespace bj = boost::json;

// Answers are compared with these as plain text, so key order and spacing count as well as the
// values.
inline constexpr const char* kCreated = R"({"message":"Success","status":201,"data":null})";
inline constexpr const char* kChanged = R"({"message":"Success","status":200,"data":null})";
inline constexpr const char* kEmptyList = R"({"message":"Data kosong","status":200,"data":[]})";
inline constexpr const char* kNotFound =
    R"({"message":"Data tidak ditemukan","status":404,"data":null})";
inline constexpr const char* kTextType = "text/plain; charset=utf-8";
// 787 is SQLite's extended result code for a foreign key violation: 19 + 3 * 256.
inline constexpr const char* kForeignKeyText =
    "error returned from database: (code: 787) FOREIGN KEY constraint failed";

// On malformed JSON the failure is recorded with the body and a null value comes back, so a later
// at() or as_object() on it throws.
inline bj::value parse(const std::string& body) {
    boost::system::error_code ec;
    auto v = bj::parse(body, ec);
    EXPECT_FALSE(ec) << body;
    return v;
}

// Boost.JSON objects iterate in insertion order, so for a parsed answer this is the order in which
// the server wrote the keys. Throws when v is not an object.
inline std::vector<std::string> keys_of(const bj::value& v) {
    std::vector<std::string> keys;
    for (const auto& kv : v.as_object()) keys.emplace_back(kv.key());
    return keys;
}

// Throws when the key is absent or holds something other than a string, a number included.
inline std::string text(const bj::value& v, const char* key) {
    return std::string(v.at(key).as_string());
}

struct Line {
    std::string uraian;
    std::int64_t volume = 1;
    std::int64_t harga = 0;
};

// Both texts derive from uraian, so "kertas" also gives "spek kertas" and a line can be recognised
// by either field.
inline std::string item_json(const Line& l) {
    bj::object o;
    o["uraian_barang"] = l.uraian;
    o["spesifikasi"] = "spek " + l.uraian;
    o["volume"] = l.volume;
    o["satuan"] = "buah";
    o["harga_satuan"] = l.harga;
    o["total"] = 0;  // read, never used
    return bj::serialize(o);
}

// The three id defaults are plain literals, not ids looked up on the server; put the results of
// the create helpers here when the rows must exist.
struct Header {
    std::string no_nota = "NP-1";
    std::string tgl_bast = "2024-02-10";
    std::string id_periode = "p";
    std::string id_rekanan = "r";
    std::string id_rekening = "1";
    std::int64_t ppn = 11;
};

// Document numbers derive from no_nota, so NP-1 gives BAST-NP-1 and BAP-NP-1, and distinct notes
// get distinct documents. The pph values differ from one another and cover a positive, a negative
// and a zero amount.
inline bj::object header_object(const Header& h) {
    bj::object o;
    o["no_nota_pesanan"] = h.no_nota;
    o["tgl_nota_pesanan"] = "2024-01-02";
    o["no_bast"] = "BAST-" + h.no_nota;
    o["tgl_bast"] = h.tgl_bast;
    o["no_bap"] = "BAP-" + h.no_nota;
    o["tgl_bap"] = "2024-02-11";
    o["no_bapb"] = "BAPB-" + h.no_nota;
    o["tgl_bapb"] = "2024-02-12";
    o["no_bku"] = "BKU-" + h.no_nota;
    o["ppn"] = h.ppn;
    o["pph21"] = 21;
    o["pph23"] = -23;
    o["pph25"] = 0;
    o["id_periode"] = h.id_periode;
    o["id_rekanan"] = h.id_rekanan;
    o["id_rekening"] = h.id_rekening;
    return o;
}

// Splices the item array in as text, which makes "items" the last key. The header object is never
// empty, so the comma after it is valid; no lines gives "items":[].
inline std::string create_body(const Header& h, const std::vector<Line>& lines) {
    std::string items = "[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) items += ',';
        items += item_json(lines[i]);
    }
    items += ']';
    std::string head = bj::serialize(header_object(h));
    head.pop_back();  // the closing brace
    return head + ",\"items\":" + items + "}";
}

// The id (`id_key`) of the one record of `list_path` whose `key` equals `value`.
inline std::string find_id(TestServer& srv, const std::string& list_path, const char* key,
                           const std::string& value, const char* id_key) {
    // The value must be unique in the list: with duplicates a failure is recorded and the last
    // match wins, with no match the result is empty.
    auto r = srv.api("GET", list_path);
    EXPECT_EQ(r.status, 200) << r.body;
    std::string id;
    const auto records = parse(r.body);
    for (const auto& rec : records.at("data").as_array()) {
        if (text(rec, key) == value) {
            EXPECT_TRUE(id.empty()) << "two records with " << key << " " << value;
            id = text(rec, id_key);
        }
    }
    EXPECT_FALSE(id.empty()) << "no record with " << key << " " << value;
    return id;
}

// Creates the transaction through the API and gives its new id.
inline std::string create_transaksi(TestServer& srv, const Header& h,
                                    const std::vector<Line>& lines) {
    // h.no_nota must not have been used before on this server, because the new id is found by that
    // number.
    auto r = srv.api("POST", "/api/transaksibarang", create_body(h, lines));
    EXPECT_EQ(r.body, kCreated);
    return find_id(srv, "/api/transaksibarang", "no_nota_pesanan", h.no_nota, "id_transaksi");
}

// periode is pasted into the JSON unescaped, so it must not contain quotes, backslashes or control
// characters. The same holds for the name and code in the next two helpers.
inline std::string create_periode(TestServer& srv, const std::string& periode) {
    auto r = srv.api("POST", "/api/periodeanggaran",
                     R"({"tahun_anggaran":"2024","pagu":100000000,"periode_anggaran":")" + periode +
                         R"(","jumlah_transaksi":7,"status":"aktif"})");
    EXPECT_EQ(r.body, kCreated);
    return find_id(srv, "/api/periodeanggaran", "periode_anggaran", periode, "id_periode");
}

inline std::string create_rekanan(TestServer& srv, const std::string& name) {
    auto r =
        srv.api("POST", "/api/rekanan",
                R"({"nm_rekanan":")" + name +
                    R"(","alamat":"Jl. Merdeka 1","penandatangan":"Budi","jabatan":"Direktur",)"
                    R"("npwp":"01.234","status":"aktif","status_pkp":"PKP"})");
    EXPECT_EQ(r.body, kCreated);
    return find_id(srv, "/api/rekanan", "nm_rekanan", name, "id_rekanan");
}

inline std::string create_rekening(TestServer& srv, const std::string& kode) {
    auto r = srv.api("POST", "/api/rekeningbelanja",
                     R"({"kode_rekening":")" + kode + R"(","kelompok_barang":"Belanja ATK"})");
    EXPECT_EQ(r.body, kCreated);
    return find_id(srv, "/api/rekeningbelanja", "kode_rekening", kode, "id_rekening");
}

// The console lines of the goods lines, in order.
inline std::vector<std::string> item_lines(const std::string& console) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while ((pos = console.find("ITEM: ", pos)) != std::string::npos) {
        // A last line without a newline gives npos here: substr then takes the rest, and the next
        // find from npos ends the loop.
        auto end = console.find('\n', pos);
        out.push_back(console.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

// Reads the database file directly rather than through the API. The table name becomes part of the
// SQL text, so pass a literal name.
inline std::size_t count_rows(TestServer& srv, const std::string& table) {
    return std::stoul(query_sql(srv.db_path(), "SELECT COUNT(*) FROM " + table).at(0).at(0));
}

}  // namespace kelmora::test::transaksi
