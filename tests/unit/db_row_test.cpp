/*
 * Runs literal SELECTs on in-memory databases and checks what a result set hands to its reader:
 * NULL becomes a default value, a value of the wrong storage class becomes a decode error, and an
 * unknown column name becomes an error of its own kind. select_row opens a fresh pool for each
 * call and passes the whole set on in a Row, which the tests read by column name. The last test
 * needs no database and pins the texts of the error builders.
 */
#include <gtest/gtest.h>

#include "db/url.hpp"
#include "db_support.hpp"

namespace kelmora::db {
namespace {

// The first row of a result, read by column name.
struct Row {
    // The set may hold more rows; both accessors fix the row index at 0, so select_row requires at
    // least one.
    ResultSet set;
    DbResult<std::string> text(std::string_view name) const { return set.text(0, name); }
    DbResult<std::int64_t> int64(std::string_view name) const { return set.int64(0, name); }
};

// The pool handle is local, so callers read the returned set after that handle has gone.
Row select_row(std::string_view sql) {
    auto pool = DbPool::open(parse_database_url("sqlite::memory:").value());
    EXPECT_TRUE(pool);
    auto rows = pool.value()->run_blocking([&](Connection& c) { return c.fetch_set(sql); });
    EXPECT_TRUE(rows && rows->size() != 0) << (rows ? "no row" : rows.error().text);
    return Row{std::move(rows).value()};
}

TEST(DbRow, NullReadsAsEmptyTextAndZero) {
    Row row = select_row("SELECT NULL AS t, NULL AS n, 'x' AS s, -7 AS i, '' AS e");
    // Columns t and e both read as "", so the value alone does not tell NULL from an empty string.
    EXPECT_EQ(row.text("t").value(), "");
    EXPECT_EQ(row.int64("n").value(), 0);
    EXPECT_EQ(row.text("s").value(), "x");
    EXPECT_EQ(row.int64("i").value(), -7);
    EXPECT_EQ(row.text("e").value(), "");
}

TEST(DbRow, MismatchesAreDecodeErrorsAndNothingIsConverted) {
    // No value is coerced, even where it would fit: 2.0 stays REAL and '12' stays TEXT. The
    // product in big overflows 64 bits, which SQLite answers with a REAL. The cast in bad keeps
    // its bytes, and 0xff cannot occur in UTF-8, so the type matches but the content is refused.
    Row row = select_row(
        "SELECT 1.5 AS r, 2.0 AS whole, 7 AS n, '12' AS digits, x'41' AS b, "
        "CAST(x'ff41' AS TEXT) AS bad, 9223372036854775807 * 2 AS big");
    struct Case {
        const char* column;
        bool integer;
        const char* text;
    };
    const Case cases[] = {
        {"r", true,
         "error occurred while decoding column \"r\": mismatched types; expected INTEGER, "
         "found REAL"},
        {"whole", true,
         "error occurred while decoding column \"whole\": mismatched types; expected INTEGER, "
         "found REAL"},
        {"big", true,
         "error occurred while decoding column \"big\": mismatched types; expected INTEGER, "
         "found REAL"},
        {"digits", true,
         "error occurred while decoding column \"digits\": mismatched types; expected "
         "INTEGER, found TEXT"},
        {"b", true,
         "error occurred while decoding column \"b\": mismatched types; expected INTEGER, "
         "found BLOB"},
        {"n", false,
         "error occurred while decoding column \"n\": mismatched types; expected TEXT, found "
         "INTEGER"},
        {"r", false,
         "error occurred while decoding column \"r\": mismatched types; expected TEXT, found "
         "REAL"},
        {"b", false,
         "error occurred while decoding column \"b\": mismatched types; expected TEXT, found "
         "BLOB"},
        {"bad", false, "error occurred while decoding column \"bad\": invalid UTF-8 in TEXT value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        // The flag picks the accessor, so r and b are each tried both as an integer and as text.
        const DbError err = c.integer ? row.int64(c.column).error() : row.text(c.column).error();
        EXPECT_EQ(err.kind, ErrorKind::ColumnDecode);
        EXPECT_EQ(err.text, c.text);
    }
}

TEST(DbRow, MissingColumnAndFirstOfDuplicateNames) {
    // SQL allows two result columns with one name; a lookup by name gives the leftmost.
    Row row = select_row("SELECT 'first' AS a, 'second' AS a");
    EXPECT_EQ(row.text("a").value(), "first");
    auto missing = row.int64("A");  // names match exactly
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::ColumnNotFound);
    EXPECT_EQ(missing.error().text, "no column found for name: A");
    EXPECT_EQ(row.text("nope").error().text, "no column found for name: nope");
}

TEST(DbRow, ErrorTexts) {
    EXPECT_EQ(sqlite_error(787, "FOREIGN KEY constraint failed").text,
              "error returned from database: (code: 787) FOREIGN KEY constraint failed");
    EXPECT_EQ(pool_timed_out().text, "pool timed out while waiting for an open connection");
    EXPECT_EQ(pool_closed().text, "attempted to acquire a connection on a closed pool");
    EXPECT_EQ(worker_crashed().text, "attempted to communicate with a crashed background worker");
    EXPECT_EQ(io_error("Broken pipe").text, "error communicating with database: Broken pipe");
}

}  // namespace
}  // namespace kelmora::db
