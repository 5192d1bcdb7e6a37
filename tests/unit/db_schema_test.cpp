#include <gtest/gtest.h>

#include "app/migration.hpp"
#include "db_support.hpp"

namespace kelmora {
namespace {

using test::dump;
using test::exec;

class DbSchema : public testing::Test {
  protected:
    // A fatal failure here makes the test framework skip the test body, so tests may use pool_
    // without checking it. Nothing is migrated yet.
    void SetUp() override {
        pool_ = test::open_file_pool(dir_.file("schema.db"));
        ASSERT_TRUE(pool_);
    }
    // For tests that expect the run to succeed; those that expect an error call run_migrations
    // themselves. The assertion returns from this helper only, not from the test that called it.
    // The hash matters only where a test looks at the administrator's password.
    void migrate(std::string_view hash = "$2b$04$hash") {
        auto r = run_migrations(*pool_, hash);
        ASSERT_TRUE(r) << r.error().text;
    }
    // "name TYPE [notnull] [pk]" per column, in order.
    std::vector<std::string> columns(const std::string& object) {
        std::vector<std::string> out;
        // notnull is quoted because it is also an SQL operator in SQLite. The pk column holds the
        // position in the primary key, counted from 1, and 0 outside it, so it works as a
        // condition: a key column id of type TEXT gives "id TEXT pk". The object name is pasted
        // into the SQL, so pass only plain names without quotes.
        for (const auto& line : dump(*pool_,
                                     "SELECT name || ' ' || type || "
                                     "CASE WHEN \"notnull\" THEN ' notnull' ELSE '' END || "
                                     "CASE WHEN pk THEN ' pk' ELSE '' END "
                                     "FROM pragma_table_info('" +
                                         object + "') ORDER BY cid"))
            out.push_back(line);
        return out;
    }
    std::vector<std::string> names(const std::string& object) {
        return dump(*pool_, "SELECT name FROM pragma_table_info('" + object + "') ORDER BY cid");
    }

    // Members are destroyed in reverse order, so the pool handle goes before the directory that
    // holds its file. Keep dir_ declared first.
    test::DbTempDir dir_;
    db::DbPoolPtr pool_;
};

using Cols = std::vector<std::string>;

TEST_F(DbSchema, TablesAsSqliteReportsThem) {
    migrate();
    // Ordering by rowid gives the order of creation, so this pins the sequence of the migration's
    // statements as well as the names. The filter drops the indexes SQLite makes itself for
    // primary keys and UNIQUE constraints.
    EXPECT_EQ(dump(*pool_,
                   "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE "
                   "'sqlite_%' ORDER BY rowid"),
              (Cols{"table User", "table ProfileSekolah", "table KopSekolah", "table Gtk",
                    "table PeriodeAnggaran", "table Rekanan", "table Barang",
                    "table TransaksiBarang", "view view_transaksi_barang", "view view_transaksi",
                    "table RekeningBelanja", "index idx_barang_id_transaksi"}));
    // The key columns show pk without notnull because SQLite does not imply NOT NULL for a TEXT
    // primary key. Adding NOT NULL to one of them in the schema would change this text.
    EXPECT_EQ(columns("User"), (Cols{"id TEXT pk", "username TEXT notnull", "password TEXT notnull",
                                     "level TEXT notnull", "nama TEXT notnull"}));
    EXPECT_EQ(columns("ProfileSekolah"),
              (Cols{"id TEXT pk", "npsn TEXT", "nm_sekolah TEXT notnull",
                    "alamat_sekolah TEXT notnull", "kabupaten TEXT notnull", "skpd TEXT notnull"}));
    EXPECT_EQ(columns("KopSekolah"), (Cols{"id TEXT pk", "nm_file TEXT notnull",
                                           "url_file TEXT notnull", "created_at TEXT notnull"}));
    EXPECT_EQ(columns("Gtk"), (Cols{"id TEXT pk", "nama TEXT notnull", "nip TEXT", "alamat TEXT",
                                    "jabatan TEXT notnull", "tugas_tambahan TEXT",
                                    "sk_tugas_tambahan TEXT", "tgl_tugas_tambahan TEXT"}));
    EXPECT_EQ(
        columns("PeriodeAnggaran"),
        (Cols{"id_periode TEXT pk", "tahun_anggaran TEXT notnull", "pagu NUMERIC notnull",
              "periode_anggaran TEXT notnull", "jumlah_transaksi NUMERIC notnull", "status TEXT"}));
    EXPECT_EQ(columns("Rekanan"),
              (Cols{"id_rekanan TEXT pk", "nm_rekanan TEXT notnull", "alamat TEXT notnull",
                    "penandatangan TEXT notnull", "jabatan TEXT", "npwp TEXT", "status TEXT",
                    "status_pkp TEXT"}));
    EXPECT_EQ(columns("Barang"),
              (Cols{"id_barang TEXT pk", "uraian_barang TEXT notnull", "spesifikasi TEXT",
                    "volume NUMERIC notnull", "satuan TEXT notnull", "harga_satuan NUMERIC notnull",
                    "id_transaksi TEXT notnull"}));
    EXPECT_EQ(columns("TransaksiBarang"),
              (Cols{"id_transaksi TEXT pk", "no_nota_pesanan TEXT notnull", "tgl_nota_pesanan TEXT",
                    "no_bast TEXT notnull", "tgl_bast TEXT notnull", "no_bap TEXT notnull",
                    "tgl_bap TEXT notnull", "no_bapb TEXT notnull", "tgl_bapb TEXT notnull",
                    "no_bku TEXT notnull", "ppn NUMERIC", "pph21 NUMERIC", "pph23 NUMERIC",
                    "pph25 NUMERIC", "id_periode TEXT", "id_rekanan TEXT", "id_rekening TEXT"}));
    EXPECT_EQ(columns("RekeningBelanja"), (Cols{"id_rekening TEXT pk", "kode_rekening TEXT notnull",
                                                "kelompok_barang TEXT notnull"}));

    // Unique constraints and the one foreign key.
    EXPECT_EQ(dump(*pool_,
                   "SELECT m.name || ':' || group_concat(ii.name, ',') FROM sqlite_master m, "
                   "pragma_index_list(m.name) il, pragma_index_info(il.name) ii "
                   "WHERE m.type = 'table' AND il.origin = 'u' GROUP BY il.name "
                   "ORDER BY m.name"),
              (Cols{"PeriodeAnggaran:tahun_anggaran,periode_anggaran", "User:username"}));
    // A row reads table:column->parent.column:on_delete:on_update. The single row means that
    // id_periode, id_rekanan and id_rekening in TransaksiBarang are plain columns: a transaction
    // may name a vendor that does not exist, which the view test below relies on.
    EXPECT_EQ(dump(*pool_,
                   "SELECT m.name || ':' || fk.\"from\" || '->' || fk.\"table\" || '.' || "
                   "fk.\"to\" || ':' || fk.on_delete || ':' || fk.on_update "
                   "FROM sqlite_master m, pragma_foreign_key_list(m.name) fk "
                   "WHERE m.type = 'table'"),
              (Cols{"Barang:id_transaksi->TransaksiBarang.id_transaksi:NO ACTION:NO ACTION"}));
    // The goods-line reads by transaction use the added index.
    auto plan = dump(*pool_, "EXPLAIN QUERY PLAN SELECT * FROM Barang WHERE id_transaksi = 'x'");
    // One plan row means a single search step with no further scan or sort. The text is compared
    // from its end because the columns before it are plan node numbers, which are of no interest
    // here.
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_TRUE(
        plan[0].ends_with("|SEARCH Barang USING INDEX idx_barang_id_transaksi (id_transaksi=?)"))
        << plan[0];
}

// The two views do not share one column order: the goods view lists no_bapb before no_bap and ppn
// ahead of the pph columns, while view_transaksi has both the other way round. The goods view also
// carries two statuses, the period's as status and the vendor's as status_rekanan.
TEST_F(DbSchema, ViewColumnsInOrder) {
    migrate();
    EXPECT_EQ(names("view_transaksi_barang"), (Cols{"id_periode",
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
                                                    "no_bapb",
                                                    "tgl_bapb",
                                                    "no_bap",
                                                    "tgl_bap",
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
                                                    "jabatan"}));
    EXPECT_EQ(names("view_transaksi"), (Cols{"id_periode",
                                             "tahun_anggaran",
                                             "periode_anggaran",
                                             "pagu",
                                             "status",
                                             "jumlah_transaksi",
                                             "id_transaksi",
                                             "no_nota_pesanan",
                                             "tgl_nota_pesanan",
                                             "no_bast",
                                             "tgl_bast",
                                             "no_bap",
                                             "tgl_bap",
                                             "no_bapb",
                                             "tgl_bapb",
                                             "no_bku",
                                             "pph21",
                                             "pph23",
                                             "pph25",
                                             "ppn",
                                             "id_rekening",
                                             "kode_rekening",
                                             "kelompok_barang",
                                             "id_rekanan",
                                             "nm_rekanan",
                                             "alamat",
                                             "penandatangan",
                                             "jabatan",
                                             "npwp"}));
}

TEST_F(DbSchema, ViewsJoinPeriodAccountAndVendor) {
    migrate();
    // t1 is complete and has two goods lines, t2 has none, and t3 names the vendor 'none', for
    // which there is no row. The transactions must be inserted before the goods lines, whose
    // foreign key points at them. Account '8' is not inserted here because the migration seeds it.
    // The four tax values of t1 differ, so swapped columns would show.
    for (
        const char* sql : {
            "INSERT INTO PeriodeAnggaran VALUES ('p', '2024', 1000, 'Tahap 1', 0, 'aktif')",
            "INSERT INTO Rekanan VALUES ('r', 'CV A', 'Jl. B', 'C', 'Dir', '1', 'vendor-st', "
            "'PKP')",
            "INSERT INTO TransaksiBarang VALUES ('t1', 'n', '', 'b', 'd', 'b', 'd', 'b', 'd', 'k', "
            "1, 2, 3, 4, 'p', 'r', '8')",
            "INSERT INTO TransaksiBarang VALUES ('t2', 'n', '', 'b', 'd', 'b', 'd', 'b', 'd', 'k', "
            "0, 0, 0, 0, 'p', 'r', '8')",
            "INSERT INTO TransaksiBarang VALUES ('t3', 'n', '', 'b', 'd', 'b', 'd', 'b', 'd', 'k', "
            "0, 0, 0, 0, 'p', 'none', '8')",
            "INSERT INTO Barang VALUES ('b1', 'Kertas', '', 3, 'rim', 2500, 't1')",
            "INSERT INTO Barang VALUES ('b2', 'Pena', '', 2, 'box', 10, 't1')",
            "INSERT INTO Barang VALUES ('b3', 'Map', '', 1, 'pak', 1, 't3')",
        })
        ASSERT_FALSE(exec(*pool_, sql)) << sql;
    // jumlah is volume times harga_satuan: 3 * 2500 = 7500 for b1 and 2 * 10 = 20 for b2. It must
    // stay an integer, since reading a REAL through int64() is a decode error. b3 is absent
    // because its transaction t3 finds no vendor to join.
    EXPECT_EQ(dump(*pool_,
                   "SELECT id_barang, jumlah, typeof(jumlah), status, status_rekanan, "
                   "kode_rekening FROM view_transaksi_barang ORDER BY id_barang"),
              (Cols{"b1|7500|integer|aktif|vendor-st|5.1.02.01.01.0024",
                    "b2|20|integer|aktif|vendor-st|5.1.02.01.01.0024"}));
    // t2 appears although it has no goods lines, so this view does not depend on Barang. t3 is
    // dropped here too, for its missing vendor.
    EXPECT_EQ(dump(*pool_, "SELECT id_transaksi, ppn, pph25 FROM view_transaksi ORDER BY 1"),
              (Cols{"t1|1|4", "t2|0|0"}));
}

TEST_F(DbSchema, SeedsTheAdministratorAndEightyNineAccounts) {
    migrate("$2b$04$configured");
    EXPECT_EQ(dump(*pool_, "SELECT * FROM User"),
              (Cols{"1|admin|$2b$04$configured|admin|Admin Kelmora"}));
    // The three results are the row count, the number of distinct codes, and 1 if the ids joined
    // in insertion order equal "1,2,...,89", which the recursive query builds. A gap, a repeated
    // id or a changed order turns the last one into 0.
    EXPECT_EQ(dump(*pool_,
                   "SELECT count(*), count(DISTINCT kode_rekening), "
                   "group_concat(id_rekening) = (WITH RECURSIVE n(i) AS (SELECT 1 UNION "
                   "ALL SELECT i + 1 FROM n WHERE i < 89) SELECT group_concat(i) FROM n) "
                   "FROM (SELECT id_rekening, kode_rekening FROM RekeningBelanja "
                   "ORDER BY rowid)"),
              (Cols{"89|89|1"}));
    // These samples are compared to the letter, including their irregular forms: the code of id 83
    // has one group fewer than that of id 82, and id 66 lacks the "Belanja Modal" with which id 67
    // begins.
    EXPECT_EQ(
        dump(*pool_,
             "SELECT * FROM RekeningBelanja WHERE id_rekening IN "
             "('1', '17', '40', '66', '67', '76', '82', '83', '89') ORDER BY rowid"),
        (Cols{"1|5.1.02.01.01.0001|Belanja Bahan - Bahan Bangunan dan Konstruksi",
              "17|5.1.02.01.01.0037|Belanja Obat-Obatan",
              "40|5.1.02.03.02.0308|Belanja Pemeliharaan Alat Laboratorium-Alat Peraga Praktik "
              "Sekolah-Alat Peraga Praktik Sekolah Bidang Studi:Bahasa Indonesia",
              "66|5.2.02.08.03.0001|Alat Peraga Praktek Sekolah Bidang Studi:Bahasa Indonesia",
              "67|5.2.02.08.03.0002|Belanja Modal Alat Peraga Praktek Sekolah Bidang "
              "Studi:Matematika",
              "76|5.2.02.010.01.0002|Belanja Modal Personal Computer",
              "82|5.2.02.019.01.0006|Belanja Modal Peralatan Olahraga Lainnya",
              "83|5.2.02.016.0001|Belanja Modal Alat Peraga Pelatihan",
              "89|5.2.05.08.01.0005|Belanja Modal Aset Tidak Berwujud - Belanja Modal Software"}));
    // dump prints the integer 1 and the text '1' alike, so the comparisons above would miss a
    // column whose type turns numeric text into numbers. This query looks at the stored type
    // instead.
    EXPECT_EQ(dump(*pool_,
                   "SELECT count(*) FROM RekeningBelanja WHERE typeof(id_rekening) <> "
                   "'text' OR typeof(kode_rekening) <> 'text'"),
              (Cols{"0"}));
}

TEST_F(DbSchema, SecondRunChangesNothingAndRestoresDeletedSeeds) {
    migrate("$2b$04$first");
    const auto users = dump(*pool_, "SELECT * FROM User");
    // The rowid is included so that a run which deletes and reinserts equal rows, as REPLACE does,
    // would also show as a change.
    const auto accounts = dump(*pool_, "SELECT rowid, * FROM RekeningBelanja");
    // The new hash has no effect because the administrator row already exists: a later run does
    // not change a stored password.
    migrate("$2b$04$second");
    EXPECT_EQ(dump(*pool_, "SELECT * FROM User"), users);
    EXPECT_EQ(dump(*pool_, "SELECT rowid, * FROM RekeningBelanja"), accounts);

    // One seed is deleted and another edited, to tell the two cases apart: the next run puts 17
    // back with its original text but leaves the edited text of 18 alone.
    ASSERT_FALSE(exec(*pool_, "DELETE FROM RekeningBelanja WHERE id_rekening = '17'"));
    ASSERT_FALSE(exec(*pool_,
                      "UPDATE RekeningBelanja SET kelompok_barang = 'Ubah' "
                      "WHERE id_rekening = '18'"));
    migrate();
    EXPECT_EQ(dump(*pool_,
                   "SELECT * FROM RekeningBelanja WHERE id_rekening IN ('17', '18') "
                   "ORDER BY id_rekening"),
              (Cols{"17|5.1.02.01.01.0037|Belanja Obat-Obatan", "18|5.1.02.01.01.0043|Ubah"}));
}

TEST_F(DbSchema, AdminNameTakenUnderAnotherIdPreventsTheAdministratorRow) {
    // This table has the columns the administrator insert needs and a UNIQUE username, so the only
    // obstacle is the name 'admin', already held by id 7. The insert for id 1 is then skipped
    // without an error, as migrate() asserts success, and no second row appears.
    ASSERT_FALSE(exec(*pool_,
                      "CREATE TABLE User (id TEXT PRIMARY KEY, username TEXT UNIQUE NOT "
                      "NULL, password TEXT NOT NULL, level TEXT NOT NULL, nama TEXT NOT "
                      "NULL)"));
    ASSERT_FALSE(exec(*pool_, "INSERT INTO User VALUES ('7', 'admin', 'h', 'user', 'Someone')"));
    migrate();
    EXPECT_EQ(dump(*pool_, "SELECT id, username FROM User"), (Cols{"7|admin"}));
}

TEST_F(DbSchema, StopsAtTheFirstFailingStatement) {
    // A User table of another shape stays as it is, so the administrator insert fails.
    ASSERT_FALSE(exec(*pool_, "CREATE TABLE User (id TEXT PRIMARY KEY, username TEXT)"));
    auto r = run_migrations(*pool_, "h");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text,
              "error returned from database: (code: 1) table User has no column "
              "named password");
    // What ran before the failure stays, so the run is not one transaction. The list ends at Gtk,
    // which places the administrator insert between Gtk and PeriodeAnggaran, the next table of a
    // full run. Each autoindex belongs to a TEXT primary key; User has just one because its
    // username is not UNIQUE here.
    EXPECT_EQ(dump(*pool_, "SELECT name FROM sqlite_master ORDER BY rowid"),
              (Cols{"User", "sqlite_autoindex_User_1", "ProfileSekolah",
                    "sqlite_autoindex_ProfileSekolah_1", "KopSekolah",
                    "sqlite_autoindex_KopSekolah_1", "Gtk", "sqlite_autoindex_Gtk_1"}));
}

// The goods-line index is ours, not the schema's: a Barang table it does not fit keeps its
// shape and the run succeeds without the index.
TEST_F(DbSchema, BarangWithoutTransactionColumnRunsWithoutTheIndex) {
    ASSERT_FALSE(exec(*pool_, "CREATE TABLE Barang (id_barang TEXT PRIMARY KEY, nama TEXT)"));
    // The views over Barang do not stop the run although they use columns this table lacks: SQLite
    // resolves a view's columns when the view is queried, not when it is created.
    migrate();
    EXPECT_EQ(names("Barang"), (Cols{"id_barang", "nama"}));
    EXPECT_EQ(dump(*pool_,
                   "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = "
                   "'idx_barang_id_transaksi'"),
              (Cols{"0"}));
    // The full seed count shows that going without the index does not cost the run its account
    // rows.
    EXPECT_EQ(dump(*pool_, "SELECT count(*) FROM RekeningBelanja"), (Cols{"89"}));
}

}  // namespace
}  // namespace kelmora
