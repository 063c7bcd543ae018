// The SQL backup file: its exact bytes, the header and description rows for
// each kind of session, which rows go in, how values are read and written,
// and the row counts.
#include "backup/export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backup/counts.h"
#include "backup/literals.h"
#include "backup/store_rows.h"
#include "backup/tables.h"
#include "support/migrated_store.h"

namespace qzt {
namespace {

using test::add_rows;
using test::exec_ok;
using test::fixed_info;
using test::migrated_memory_db;

std::filesystem::path golden(const std::string& name) {
  return std::filesystem::path(QZT_TEST_SOURCE_DIR) / "golden" / name;
}

// Binary mode keeps line ends untranslated on platforms that would turn CR LF into LF, so the
// comparison is of bytes. A file that can't be opened fails here with its path and then reads as
// an empty text, so the caller's comparison fails too.
std::string read_golden(const std::string& name) {
  std::ifstream in(golden(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << golden(name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A failed export is recorded with its message and comes back as an empty text, so the calling
// test goes on to its own checks. A test that expects the export to fail calls export_sql itself.
std::string exported(Db& db, const BackupInfo& info) {
  auto text = export_sql(db, info);
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().message);
  return text.value_or("");
}

// The lines of a text (each without its line feed).
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A line feed at the very end adds no empty line, but one in the middle does: "a\n\nb\n" gives
  // "a", "" and "b". An empty text gives no lines.
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // On a last line without a line feed, end is npos and end - start is far too large a count;
    // substr cuts it down to the rest of the text.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The part may stand anywhere in a line. Searching for an INSERT prefix counts rows even where a
// value holds a line feed, because a row's prefix stands on its first line and the rest of the
// value falls on later ones.
std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
  std::vector<std::string> out;
  for (const auto& line : lines_of(text)) {
    if (line.find(part) != std::string::npos) out.push_back(line);
  }
  return out;
}

// The golden files are the file format itself; regenerate them only when
// the format is meant to change.
TEST(ExportSql, ByteForByteTheGoldenFilesForOneBusinessAndForAll) {
  Db db = migrated_memory_db();
  add_rows(db);
  EXPECT_EQ(exported(db, fixed_info()), read_golden("one-business.sql"));
  BackupInfo all = fixed_info();
  // The id decides which rows go in, but a name prints its header line even when no single
  // business is chosen, as the empty id case further down shows. All three are cleared to give a
  // session with no active business.
  all.business_id.reset();
  all.business_name.reset();
  all.base_currency.reset();
  EXPECT_EQ(exported(db, all), read_golden("all-businesses.sql"));
}

TEST(ExportSql, AnEmptyStoreIsStillAWholeFile) {
  Db db = migrated_memory_db();
  const std::string text = exported(db, fixed_info());
  EXPECT_EQ(text, read_golden("empty-store.sql"));
  // Nine sections of one empty line each, then the COMMIT.
  EXPECT_TRUE(text.ends_with(");\n\n\n\n\n\n\n\n\n\n\nCOMMIT;\n")) << text;
}

TEST(ExportSql, TheSchemaBlockIsTheFixedText) {
  const std::string& block = schema_block();
  // The length catches text added or dropped anywhere in the block, which the excerpts below would
  // miss.
  EXPECT_EQ(block.size(), 3125u);
  EXPECT_TRUE(block.starts_with("CREATE TABLE IF NOT EXISTS meta (\n  key   TEXT PRIMARY KEY,\n"));
  EXPECT_NE(block.find("CREATE TABLE IF NOT EXISTS products (\n"
                       "  id              TEXT PRIMARY KEY,\n"),
            std::string::npos);
  EXPECT_NE(block.find("  updated_at   TEXT NOT NULL,\n"
                       "  PRIMARY KEY (business_id, entity_kind, entity_id)\n"
                       ");\n\n"),
            std::string::npos);
  EXPECT_TRUE(block.ends_with("  PRIMARY KEY (business_id, path)\n);\n\n"));
}

// A field that is absent loses its header line, yet its description row stays and holds NULL. An
// empty string is told apart from that: an empty name keeps both its header line and a '' value,
// while an empty id loses the header line but still gives ''.
TEST(ExportSql, HeaderAndDescriptionRowsFollowTheSession) {
  struct Case {
    const char* name;
    BackupInfo info;
    std::vector<std::string> header;  // lines 3 to 8
    std::vector<std::string> rows;    // user_id to base_currency values
  };
  BackupInfo empty_id = fixed_info("");
  BackupInfo no_business = fixed_info();
  no_business.business_id.reset();
  no_business.business_name.reset();
  no_business.base_currency.reset();
  // After the version and the time come the five optional fields, in the order of the description
  // rows; left empty, they give five NULLs and no header line for a business or a user.
  BackupInfo signed_out{"2.0.6", "2024-05-31T12:00:00.000Z", {}, {}, {}, {}, {}};
  BackupInfo line_breaks = fixed_info("biz\n1");
  line_breaks.business_name = "Corner\nShop\r";
  line_breaks.user_email = "a\nb@example.com";
  BackupInfo empty_name = fixed_info();
  empty_name.business_name = "";
  const std::string gen = "-- Generated UTC : 2024-05-31T12:00:00.000Z";
  const std::string ver = "-- App Version   : 2.0.6";
  const std::string fmt_line =
      "-- Format        : Standard SQLite / ANSI SQL (safe for backup, export & migration)";
  const Case cases[] = {
      {"one business",
       fixed_info(),
       {gen, ver, "-- Business      : Corner Shop", "-- Business ID   : biz-1",
        "-- Signed-in User: owner@example.com", fmt_line},
       {"'user-1'", "'owner@example.com'", "'biz-1'", "'Corner Shop'", "'UGX'"}},
      {"an empty business id: every business, the name still shown",
       empty_id,
       {gen, ver, "-- Business      : Corner Shop", "-- Signed-in User: owner@example.com",
        fmt_line},
       {"'user-1'", "'owner@example.com'", "''", "'Corner Shop'", "'UGX'"}},
      {"no active business",
       no_business,
       {gen, ver, "-- Signed-in User: owner@example.com", fmt_line},
       {"'user-1'", "'owner@example.com'", "NULL", "NULL", "NULL"}},
      {"signed out", signed_out, {gen, ver, fmt_line}, {"NULL", "NULL", "NULL", "NULL", "NULL"}},
      {"an empty name is still a line",
       empty_name,
       {gen, ver, "-- Business      : ", "-- Business ID   : biz-1",
        "-- Signed-in User: owner@example.com", fmt_line},
       {"'user-1'", "'owner@example.com'", "'biz-1'", "''", "'UGX'"}},
      {"a line feed becomes a space in the header only; a carriage return stays",
       line_breaks,
       {gen, ver, "-- Business      : Corner Shop\r", "-- Business ID   : biz 1",
        "-- Signed-in User: a b@example.com", fmt_line},
       {"'user-1'", "'a\nb@example.com'", "'biz\n1'", "'Corner\nShop\r'", "'UGX'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No rows are added to the store, so what differs from case to case comes from the info alone.
    Db db = migrated_memory_db();
    const std::string text = exported(db, c.info);
    const std::string rule = "-- " + std::string(76, '=');
    std::vector<std::string> expected_header = {
        rule, "-- Quorvel (QZT Desktop) \xE2\x80\x94 Automatic Local SQL Backup & Export"};
    expected_header.insert(expected_header.end(), c.header.begin(), c.header.end());
    expected_header.push_back(rule);
    expected_header.push_back("");
    expected_header.push_back("BEGIN TRANSACTION;");
    // 19 is the length of the searched text with its line feed, so head ends just after the BEGIN
    // line and lines_of returns that line as the last one.
    const std::string head = text.substr(0, text.find("BEGIN TRANSACTION;\n") + 19);
    EXPECT_EQ(lines_of(head), expected_header);
    const char* keys[] = {"user_id", "user_email", "business_id", "business_name", "base_currency"};
    for (std::size_t i = 0; i < 5; ++i) {
      // The row is searched for in the whole text and not line by line, because the description
      // rows keep line feeds: 'biz\n1' runs over two lines here, though the header shows it as biz
      // 1. The closing bracket in the search makes the value match to its end.
      const std::string row = "INSERT OR REPLACE INTO qzt_backup_info (key, value) VALUES ('" +
                              std::string(keys[i]) + "', " + c.rows[i] + ");\n";
      EXPECT_NE(text.find(row), std::string::npos) << row;
    }
    EXPECT_NE(text.find("VALUES ('format_version', '1');\n"), std::string::npos);
  }
}

// A key is left out if it begins with "lock:" in upper or lower case, or if it is exactly
// session_json. The near misses stay: lock has no colon, lockx:c has a letter before it, xlock:d
// has the prefix too late and session_json2 is longer. The expected list also fixes the order of
// the rows, which is by key and not by insertion.
TEST(ExportSql, MetaLeavesOutTheLockKeysAndTheSessionButKeepsThePinRecord) {
  Db db = migrated_memory_db();
  exec_ok(db, R"sql(INSERT INTO meta (key, value) VALUES
    ('lock_pin', 'p'), ('lock:a', 'x'), ('LOCK:b', 'x'), ('Lock:', 'x'), ('lock', 'kept'),
    ('lockx:c', 'kept'), ('session_json', 's'), ('session_json2', 'kept'), ('xlock:d', 'kept'))sql");
  const std::string text = exported(db, fixed_info());
  std::vector<std::string> keys;
  for (const auto& line : lines_with(text, "INSERT OR REPLACE INTO meta ")) {
    // 9 is the length of VALUES (' so open is the first character of the key, and the next quote
    // ends it. This holds as long as the keys of this test have no quote in them, since that would
    // be doubled.
    const std::size_t open = line.find("VALUES ('") + 9;
    keys.push_back(line.substr(open, line.find('\'', open) - open));
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"lock", "lock_pin", "lockx:c", "session_json2", "xlock:d"}));
}

TEST(ExportSql, OneBusinessOrEveryBusinessInTablesTwoToNine) {
  Db db = migrated_memory_db();
  add_rows(db);
  struct Case {
    std::optional<std::string> business;
    std::size_t products, customers, outbox, snapshots;
  } cases[] = {
      {"biz-1", 2, 1, 2, 2}, {"biz-2", 1, 1, 1, 1}, {std::nullopt, 3, 2, 3, 3}, {"", 3, 2, 3, 3}};
  // The two businesses add up to the unlimited export, as with 2 + 1 = 3 products, so no row is
  // lost or taken twice. An empty id limits nothing, just like an absent one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.business.value_or("(none)"));
    BackupInfo info = fixed_info();
    info.business_id = c.business;
    const std::string text = exported(db, info);
    EXPECT_EQ(lines_with(text, "INSERT OR REPLACE INTO products ").size(), c.products);
    EXPECT_EQ(lines_with(text, "INSERT OR REPLACE INTO customers ").size(), c.customers);
    EXPECT_EQ(lines_with(text, "INSERT OR REPLACE INTO outbox ").size(), c.outbox);
    EXPECT_EQ(lines_with(text, "INSERT OR REPLACE INTO api_snapshots ").size(), c.snapshots);
    // meta is never limited to a business.
    EXPECT_EQ(lines_with(text, "INSERT OR REPLACE INTO meta ").size(), 4u);
  }
}

// SQLite's column types are affinities: 2.5 stays a real and 'lots' stays a text in an INTEGER
// column, and a TEXT primary key takes NULL. The inserts therefore succeed, and it is the export
// that must notice the wrong kind. It returns an error naming the kind it found, not a text with
// that row dropped or converted.
TEST(ExportSql, AValueOfAnotherKindFailsTheWholeExport) {
  struct Case {
    const char* name;
    const char* sql;
    const char* message_part;
  } cases[] = {
      {"a real in an integer column",
       "INSERT INTO products (id, business_id, name, price_minor, currency) "
       "VALUES ('p', 'biz-1', 'n', 2.5, 'UGX')",
       "Real"},
      {"a text in an integer column",
       "INSERT INTO customers (id, business_id, name, credit_balance_minor) "
       "VALUES ('c', 'biz-1', 'n', 'lots')",
       "Text"},
      {"a text in an optional integer column",
       "INSERT INTO customers (id, business_id, name, credit_limit_minor) "
       "VALUES ('c', 'biz-1', 'n', 'none')",
       "Text"},
      {"a blob in a text column", "INSERT INTO meta (key, value) VALUES ('k', X'0102')", "Blob"},
      {"a blob in an integer column",
       "INSERT INTO held_sales VALUES ('h', 'biz-1', 'l', NULL, '[]', X'01', 'UGX', 't')", "Blob"},
      {"NULL in a required text column",
       "INSERT INTO products (id, business_id, name, currency) VALUES (NULL, 'biz-1', 'n', 'UGX')",
       "Null"},
      {"text that is not UTF-8",
       "INSERT INTO api_snapshots VALUES ('biz-1', CAST(X'FF' AS TEXT), '{}', 't')", "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db db = migrated_memory_db();
    exec_ok(db, c.sql);
    // Called directly, since exported would record the expected failure as a failure of the test.
    auto text = export_sql(db, fixed_info());
    ASSERT_FALSE(text.has_value());
    EXPECT_NE(db_error_text(text.error()).find(c.message_part), std::string::npos)
        << db_error_text(text.error());
  }
}

TEST(ExportSql, TheSameStoreGivesTheSameBytes) {
  Db db = migrated_memory_db();
  add_rows(db);
  // The time in the file comes from the info and not from a clock, so two exports can be equal as
  // long as the row order is fixed.
  EXPECT_EQ(exported(db, fixed_info()), exported(db, fixed_info()));
}

TEST(SqlLiterals, QuoteNulNullAndIntegers) {
  EXPECT_EQ(sql_text_literal("O'Brien"), "'O''Brien'");
  // NUL bytes are dropped and quotes are doubled: the five bytes a, NUL, b, quote, NUL become ab''
  // between the outer quotes. The length has to be given, as the string would otherwise end at the
  // first NUL.
  EXPECT_EQ(sql_text_literal(std::string("a\0b'\0", 5)), "'ab'''");
  EXPECT_EQ(sql_text_literal(""), "''");
  EXPECT_EQ(sql_text_literal("line\nfeed\r\t\\ \xE2\x80\x94"), "'line\nfeed\r\t\\ \xE2\x80\x94'");
  EXPECT_EQ(sql_text_literal("'"), "''''");
  // Three quotes become six, and the outer pair makes eight: five before the x and three after it.
  EXPECT_EQ(sql_text_literal("''x'"), "'''''x'''");
  EXPECT_EQ(sql_text_literal(std::string("\0'\0", 3)), "''''");
  std::string appended = "VALUES (";
  // The literal goes onto the end of the string, and what was there before stays.
  append_text_literal(appended, "it's");
  EXPECT_EQ(appended, "VALUES ('it''s'");
  EXPECT_EQ(sql_nullable_text_literal(std::nullopt), "NULL");
  EXPECT_EQ(sql_nullable_text_literal("x"), "'x'");
  EXPECT_EQ(sql_nullable_integer_literal(std::nullopt), "NULL");
  EXPECT_EQ(sql_nullable_integer_literal(0), "0");
  EXPECT_EQ(sql_nullable_integer_literal(-5), "-5");
  // The magnitude of INT64_MIN does not fit in an int64_t, so code that negated the value before
  // writing its digits would overflow here.
  EXPECT_EQ(sql_nullable_integer_literal(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(sql_nullable_integer_literal(INT64_MAX), "9223372036854775807");
}

TEST(CountRows, PerBusinessOrAllWithTheirFilters) {
  Db db = migrated_memory_db();
  add_rows(db);
  // The numbers stand in the order of the JSON keys below, from products to snapshots. They can be
  // lower than the rows of an export: biz-1 exports 2 products and 2 outbox rows, but only active
  // products and queued outbox rows are counted, which leaves 1 of each.
  auto one = count_rows(db, "biz-1");
  ASSERT_TRUE(one.has_value());
  // p-1 is inactive, dsk-1 synced.
  EXPECT_EQ(*one, (BackupCounts{1, 1, 2, 2, 0, 1, 1, 2}));
  // No id and an empty id both mean every business. The filters still hold, so 3 products and 3
  // outbox rows count as 2 and 2.
  for (std::optional<std::string_view> all :
       {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
    auto counted = count_rows(db, all);
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(*counted, (BackupCounts{2, 2, 2, 2, 0, 2, 1, 3}));
  }
  EXPECT_EQ(json::write(*one),
            R"({"products":1,"customers":1,"money_locations":2,"sales":2,"held_sales":0,)"
            R"("queued_outbox":1,"local_overrides":1,"snapshots":2})");
}

TEST(CountRows, TheFirstFailingTableEndsTheCount) {
  Db db = migrated_memory_db();
  // The other tables can still be read, yet the caller gets only the error and no partial counts.
  exec_ok(db, "DROP TABLE held_sales");
  auto counted = count_rows(db, "biz-1");
  ASSERT_FALSE(counted.has_value());
  EXPECT_EQ(db_error_text(counted.error()), "local database: no such table: held_sales");
}

}  // namespace
}  // namespace qzt
