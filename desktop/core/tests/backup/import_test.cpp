// Importing an SQL backup text: what fails before anything runs, what fails
// while it runs (the store then as it was), the round trip of an export, the
// rules for rows that the program later sends or hands to the till, and the
// business the import settles on.
#include "backup/import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/export.h"
#include "backup/store_rows.h"
#include "db/meta.h"
#include "support/db_helpers.h"
#include "support/migrated_store.h"
#include "support/refused_begin.h"

namespace qzt {
namespace {

using test::add_rows;
using test::exec_ok;
using test::fixed_info;
using test::migrated_memory_db;
using test::scalar;
using test::text_of;

// Every row of the data tables as one text, to show that nothing changed.
std::string contents(Db& db) {
  std::string out;
  // qzt_backup_info is not in this list although an import can create it, so a test that cares
  // about it has to look in sqlite_master.
  for (const char* table : {"meta", "products", "money_locations", "customers", "outbox", "sales",
                            "held_sales", "local_overrides", "api_snapshots"}) {
    // Ordering by the first two columns makes the text independent of where the rows lie in the
    // table. One column would not do for api_snapshots, whose key is the business and the path.
    auto select = db.prepare(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2");
    EXPECT_TRUE(select.has_value());
    out += std::string(table) + ":";
    while (select->step().value_or(false)) {
      for (int i = 0; i < select->column_count(); ++i) {
        // The text form is read whatever the stored type, so the integer 1 and the text '1' look
        // the same here. NULL gives a null pointer and is written as ~ to keep it apart from an
        // empty text: the row ('a', NULL) becomes a|~|;.
        const unsigned char* text = sqlite3_column_text(select->handle(), i);
        out += text ? reinterpret_cast<const char*>(text) : "~";
        out += "|";
      }
      out += ";";
    }
    out += "\n";
  }
  return out;
}

// Gives the error text, or "imported" on success, so that one comparison covers both outcomes.
// Tests that need the report call import_sql themselves.
std::string failure_of(Db& db, const std::string& text,
                       std::optional<std::string_view> business = "biz-1") {
  auto report = import_sql(db, text, business);
  return report ? "imported" : report.error();
}

// These failures carry no statement number, unlike those of a statement that was run. A bad
// statement is refused even when valid INSERTs stand before it. Comments and bare semicolons count
// as empty, while a file with just BEGIN and COMMIT has statements but no records. A byte order
// mark is not skipped: it becomes part of the first statement, which is then no longer known as a
// BEGIN.
TEST(ImportSql, NothingToImportFailsBeforeTheStoreIsTouched) {
  struct Case {
    std::string text;
    std::string failure;
  } cases[] = {
      {"", "That SQL file is empty."},
      {" \n\t ", "That SQL file is empty."},
      {"-- a comment\n-- another", "That SQL file is empty."},
      {";;;", "That SQL file is empty."},
      {"BEGIN TRANSACTION;\nCOMMIT;\n", "No QZT backup records were found in that SQL file."},
      {"begin; end;", "No QZT backup records were found in that SQL file."},
      {"INSERT INTO meta VALUES ('a', 'b');\nINSERT INTO meta VALUES ('c', 'd');\n"
       "INSERT INTO meta VALUES ('e', 'f');\nDROP TABLE sales;",
       "Refused unsafe SQL statement in backup file: DROP TABLE sales"},
      {"INSERT INTO meta VALUES ('a', 'b'); DELETE FROM sales;",
       "Refused unsafe SQL statement in backup file: DELETE FROM sales"},
      {"INSERT INTO meta VALUES ('a', 'b'); INSERT INTO sync_log VALUES (1);",
       "Backup file references unknown table 'sync_log'."},
      {"\xEF\xBB\xBF"
       "BEGIN TRANSACTION;",
       "Refused unsafe SQL statement in backup file: \xEF\xBB\xBF"
       "BEGIN TRANSACTION"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Db db = migrated_memory_db();
    // The store needs rows of its own, or a DROP or DELETE on sales that did run might leave
    // nothing to notice.
    add_rows(db);
    const std::string before = contents(db);
    EXPECT_EQ(failure_of(db, c.text), c.failure);
    EXPECT_EQ(contents(db), before);
    // contents does not read the description table, so its absence is checked separately.
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE name = 'qzt_backup_info'"), 0);
  }
}

// Transaction statements are skipped and not counted: in the first case the meta row is #1, the
// product #2 and lock_pin #3. That last one is a plain INSERT of a key add_rows has already
// stored, so it breaks the UNIQUE constraint, and the two rows before it must go as well.
TEST(ImportSql, AFailingStatementIsNumberedAmongTheRunOnesAndUndoesTheRest) {
  struct Case {
    const char* name;
    // In the case with "it's", the splitter goes by single quotes, so the stretch from 's to the
    // quote in the trailing comment is one text and the whole line is one statement. SQLite would
    // read the double quotes differently and find a DELETE after the first semicolon. The rule
    // that a value is a single-quoted text, NULL or an integer refuses the line before that can
    // matter.
    std::string text;
    std::string failure;
  } cases[] = {
      {"a constraint, third after skipped ones",
       "BEGIN; BEGIN TRANSACTION;\nINSERT INTO meta VALUES ('new-1', 'x');\n"
       "INSERT INTO products (id, business_id, name, currency) VALUES ('p-new', 'biz-1', 'n', "
       "'UGX');\nINSERT INTO meta VALUES ('lock_pin', 'again');\nCOMMIT;",
       "SQL import failed on statement #3: UNIQUE constraint failed: meta.key"},
      {"the statement that would have deleted the sales",
       "INSERT INTO meta VALUES (\"it's\", 1); DELETE FROM sales; --'",
       "SQL import failed on statement #1: a value must be a text in single quotes, NULL or an "
       "integer"},
      {"a real price, which would fail every later export",
       "INSERT INTO meta VALUES ('new-1', 'x');\n"
       "INSERT INTO products (id, business_id, name, price_minor, currency) VALUES "
       "('p-9', 'biz-1', 'n', 2.5, 'UGX');",
       "SQL import failed on statement #2: a number must be a decimal integer"},
      {"a function", "INSERT INTO meta VALUES ('new-1', hex(randomblob(8)));",
       "SQL import failed on statement #1: a value must be a text in single quotes, NULL or an "
       "integer"},
      {"a row for no table of the store",
       "INSERT INTO qzt_backup_info (key, value) VALUES ('business_id', 'biz-9');",
       "SQL import failed on statement #1: no such table: qzt_backup_info"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db db = migrated_memory_db();
    add_rows(db);
    const std::string before = contents(db);
    // The description table is made when the file has a CREATE for it. The last case has none, so
    // its INSERT finds no such table.
    EXPECT_EQ(failure_of(db, c.text), c.failure);
    EXPECT_EQ(contents(db), before);
  }
}

// Two rules are at work. The method must be POST and the path one of the known shapes, with no
// segment that is "." or ".." and no space. Then a cash-movements path needs the kind
// cash_movement; a stock-receipts path is accepted under pos_sale too.
TEST(ImportSql, OutboxRowsMustBePostsToPathsTheProgramQueues) {
  const std::string not_queued = "an outbox row must be a POST to a path this program queues, not ";
  struct Case {
    const char* kind;
    const char* method;
    const char* path;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"pos_sale", "POST", "/pos/sales", ""},
      {"pos_sale", "POST", "/products/p-1/stock-receipts", ""},
      {"pos_sale", "GET", "/pos/sales", not_queued + "GET /pos/sales"},
      {"pos_sale", "POST", "@evil.example/x", not_queued + "POST @evil.example/x"},
      {"pos_sale", "POST", "/pos/sales/../x", not_queued + "POST /pos/sales/../x"},
      {"pos_sale", "POST", "/products/old id/stock-adjustments",
       not_queued + "POST /products/old id/stock-adjustments"},
      // "." and ".." count only as whole segments, as for every writer.
      {"stock_move", "POST", "/products/a..b/stock-receipts", ""},
      {"cash_movement", "POST", "/pos/shifts/a..b/cash-movements", ""},
      {"cash_movement", "POST", "/pos/shifts/../sales", not_queued + "POST /pos/shifts/../sales"},
      // A drawer cash movement's path under another kind is told as such.
      {"pos_sale", "POST", "/pos/shifts/s-1/cash-movements",
       "an outbox row of kind pos_sale can't be queued to /pos/shifts/s-1/cash-movements: its "
       "kind does not match its path"},
      {"cash_movement", "PUT", "/pos/shifts/s-1/cash-movements",
       not_queued + "PUT /pos/shifts/s-1/cash-movements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.method + " " + c.path);
    Db db = migrated_memory_db();
    add_rows(db);
    const std::string before = contents(db);
    // The meta row goes in first, so a refused outbox row is statement #2, and new-1 must be gone
    // again when the contents are compared.
    const std::string text =
        "INSERT INTO meta VALUES ('new-1', 'x');\n"
        "INSERT OR REPLACE INTO outbox (client_ref, business_id, kind, method, path, "
        "payload_json, status, attempts, error, result_json, created_at, synced_at) VALUES "
        "('dsk-77', 'biz-1', '" +
        std::string(c.kind) + "', '" + c.method + "', '" + c.path +
        "', '{}', 'queued', 0, NULL, NULL, '2024-06-01T00:00:00.000Z', NULL);";
    if (c.refusal.empty()) {
      EXPECT_EQ(failure_of(db, text), "imported");
      EXPECT_EQ(text_of(db, "SELECT path FROM outbox WHERE client_ref = 'dsk-77'"), c.path);
    } else {
      EXPECT_EQ(failure_of(db, text), "SQL import failed on statement #2: " + c.refusal);
      EXPECT_EQ(contents(db), before);
    }
  }
  // Without its method or path a row cannot be checked.
  Db db = migrated_memory_db();
  // Both columns are missing from the list, and the message names method. The row is refused by
  // the import itself, with the wording of its own check and not that of an SQLite constraint.
  EXPECT_EQ(failure_of(db,
                       "INSERT INTO outbox (client_ref, business_id, kind, payload_json, "
                       "created_at) VALUES ('d', 'b', 'k', '{}', 't');"),
            "SQL import failed on statement #1: column method of outbox needs a value");
}

TEST(ImportSql, AnExportOfTheStoreComesBackWhole) {
  Db source = migrated_memory_db();
  add_rows(source);
  // An import for biz-1 sets catalog_business_id to that id. The source holds the same row
  // already, so this write leaves no difference between the two exports.
  exec_ok(source, "INSERT INTO meta VALUES ('catalog_business_id', 'biz-1')");
  for (std::optional<std::string> business :
       {std::optional<std::string>("biz-1"), std::optional<std::string>()}) {
    SCOPED_TRACE(business.value_or("every business"));
    BackupInfo info = fixed_info();
    info.business_id = business;
    // The report takes the name from the file, so a file for every business must carry none if the
    // report is to have none.
    if (!business) info.business_name.reset();
    auto text = export_sql(source, info);
    ASSERT_TRUE(text.has_value());
    Db target = migrated_memory_db();
    auto report = import_sql(target, *text, business);
    ASSERT_TRUE(report.has_value()) << report.error();
    // The info is the same as before, so the header and description rows can't differ; any
    // difference between the two texts comes from the rows that went through the import.
    auto again = export_sql(target, info);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(*again == *text) << *again;
    // Every statement but BEGIN TRANSACTION and COMMIT: the description
    // table and its eight rows, the nine CREATEs and one per row.
    // meta (with catalog_business_id), products, money_locations,
    // customers, sales, held_sales, outbox, local_overrides, api_snapshots.
    const uint64_t rows =
        business ? 5 + 2 + 2 + 1 + 2 + 0 + 2 + 1 + 2 : 5 + 3 + 2 + 2 + 2 + 0 + 3 + 1 + 3;
    // For biz-1 this is 18 + 17 = 35 statements, and for every business 18 + 21 = 39.
    EXPECT_EQ(report->statements_executed, 1 + 8 + 9 + rows);
    EXPECT_EQ(report->business_id, business);
    EXPECT_EQ(report->business_name,
              business ? std::optional<std::string>("Corner Shop") : std::nullopt);
    // Lower than the rows just imported, because inactive products and outbox rows that are not
    // queued are left out: 2 products and 2 outbox rows of biz-1 count as 1 and 1.
    EXPECT_EQ(report->counts, business ? (BackupCounts{1, 1, 2, 2, 0, 1, 1, 2})
                                       : (BackupCounts{2, 2, 2, 2, 0, 2, 1, 3}));
  }
}

// outbox_counts is the store's own, kept by the outbox's triggers: the
// export leaves it out, and rows that the import replaces or adds leave it
// equal to a recount.
TEST(ImportSql, TheKeptOutboxCountsFollowTheRowsAnImportReplaces) {
  Db source = migrated_memory_db();
  add_rows(source);
  auto text = export_sql(source, fixed_info());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find("outbox_counts"), std::string::npos);
  // Joins the kept counts into one text, such as biz-1:queued=1 biz-1:synced=1 biz-2:queued=1.
  // Rows with n at 0 are left out because a GROUP BY over the outbox has no group for them, and
  // the two texts could then never match. ifnull turns the NULL of an empty set into an empty
  // text.
  const char* kept =
      "SELECT ifnull(group_concat(business_id || ':' || status || '=' || n, ' '), '') FROM"
      " (SELECT * FROM outbox_counts WHERE n > 0 ORDER BY 1, 2)";
  const char* recount =
      "SELECT ifnull(group_concat(business_id || ':' || status || '=' || n, ' '), '') FROM"
      " (SELECT business_id, status, count(*) AS n FROM outbox GROUP BY 1, 2 ORDER BY 1, 2)";
  // The three starts are rows equal to the file's, no rows at all, and rows that clash twice. In
  // the last, an imported row meets one row with its client_ref (at id + 100) and another with its
  // id, so a single INSERT OR REPLACE removes two rows and adds one. SQLite runs delete triggers
  // for rows removed in this way only when recursive triggers are on, which is where kept counts
  // could drift.
  for (const char* before :
       {"", "DELETE FROM outbox",
        // The same client_refs under other ids, businesses and statuses, and
        // other rows on the ids the file brings.
        "UPDATE outbox SET id = id + 100, status = CASE status WHEN 'queued' THEN 'synced'"
        " ELSE 'queued' END, business_id = 'biz-3';"
        " INSERT INTO outbox (id, client_ref, business_id, kind, method, path, payload_json,"
        " created_at) SELECT id - 100, 'other-' || id, 'biz-2', 'pos_sale', 'POST',"
        " '/pos/sales', '{}', 't' FROM outbox"}) {
    SCOPED_TRACE(before);
    Db target = migrated_memory_db();
    add_rows(target);
    exec_ok(target, before);
    auto report = import_sql(target, *text, std::nullopt);
    ASSERT_TRUE(report.has_value()) << report.error();
    // Two empty texts would also be equal, so this makes sure there are counts to compare.
    EXPECT_NE(text_of(target, kept), "");
    EXPECT_EQ(text_of(target, kept), text_of(target, recount));
  }
}

TEST(ImportSql, CreatesRunNothingOfTheFile) {
  Db db = migrated_memory_db();
  // Taken before the import, to show afterwards that the file's CREATEs changed nothing in the
  // existing tables.
  const std::string schema = text_of(db, "SELECT group_concat(sql, ';') FROM sqlite_master");
  auto report = import_sql(db,
                           "CREATE TABLE IF NOT EXISTS meta (x INTEGER);\n"
                           "CREATE TABLE IF NOT EXISTS products AS SELECT * FROM sales;\n"
                           "CREATE TABLE IF NOT EXISTS qzt_backup_info (k BLOB, v BLOB);\n"
                           "INSERT INTO qzt_backup_info VALUES ('business_name', 'Shop');\n",
                           std::nullopt);
  ASSERT_TRUE(report.has_value()) << report.error();
  // The three CREATEs count as executed along with the INSERT, although their text is never run.
  // The table name is what matters: the column lists here, and even an AS SELECT, have no effect.
  EXPECT_EQ(report->statements_executed, 4u);
  EXPECT_EQ(report->business_name, "Shop");
  // Only the program's own description table was made.
  EXPECT_EQ(text_of(db, "SELECT sql FROM sqlite_master WHERE name = 'qzt_backup_info'"),
            "CREATE TABLE qzt_backup_info (\n  key   TEXT PRIMARY KEY,\n  value TEXT\n)");
  EXPECT_EQ(text_of(db,
                    "SELECT group_concat(sql, ';') FROM sqlite_master "
                    "WHERE name NOT LIKE '%qzt_backup_info%'"),
            schema);
}

TEST(ImportSql, TheSessionAndTheLockRowsAreTakenButNotWritten) {
  Db db = migrated_memory_db();
  add_rows(db);
  // One statement with five rows, of which only lock_pin and plain are written. The others are
  // passed over without an error, so a file can't replace the session or the lock state, and
  // "lock:" is matched in upper or lower case as in the export.
  auto report = import_sql(db,
                           "INSERT OR REPLACE INTO meta VALUES ('session_json', '{\"evil\":1}'), "
                           "('lock:attempts', '0'), ('LOCK:until', NULL), ('lock_pin', 'new pin'), "
                           "('plain', 'kept');",
                           "biz-1");
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->statements_executed, 1u);
  EXPECT_EQ(meta_get(db, "session_json").value(), "{\"user\":{}}");
  EXPECT_EQ(meta_get(db, "lock:attempts").value(), "3");
  // Counting rows tells an absent key from one that is there with a NULL value, and the file gives
  // NULL for this one.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM meta WHERE key = 'LOCK:until'"), 0);
  EXPECT_EQ(meta_get(db, "lock_pin").value(), "new pin");
  EXPECT_EQ(meta_get(db, "plain").value(), "kept");
}

// The larger number wins, compared as numbers: as texts, '7' would come after '42' and lower the
// counter. If only one side can be read as a number, that side wins, so 'abc' and NULL leave 42
// alone, and 7 replaces a stored x.
TEST(ImportSql, AProvisionalCounterIsNeverLowered) {
  struct Case {
    const char* stored;    // nullptr: none
    const char* imported;  // SQL literal
    const char* after;     // nullptr: none
  } cases[] = {
      {"42", "'7'", "42"},
      {"42", "'50'", "50"},
      {"42", "'42'", "42"},
      {nullptr, "'7'", "7"},
      {"42", "'abc'", "42"},
      {"42", "NULL", "42"},
      {"x", "'7'", "7"},
      {nullptr, "'0'", "0"},
      {"42", "'9007199254740992'", "9007199254740992"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored ? c.stored : "none") + " <- " + c.imported);
    Db db = migrated_memory_db();
    if (c.stored) {
      exec_ok(db,
              std::string("INSERT INTO meta VALUES ('provisional_seq:biz-1', '") + c.stored + "')");
    }
    // Both counters are in one statement, so the merge has to work row by row: biz-2 has nothing
    // stored and takes its 3 whatever happens to biz-1.
    auto report = import_sql(db,
                             std::string("INSERT OR REPLACE INTO meta VALUES "
                                         "('provisional_seq:biz-1', ") +
                                 c.imported + "), ('provisional_seq:biz-2', '3');",
                             "biz-1");
    ASSERT_TRUE(report.has_value()) << report.error();
    auto value = meta_get(db, "provisional_seq:biz-1");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, c.after ? std::optional<std::string>(c.after) : std::nullopt);
    EXPECT_EQ(meta_get(db, "provisional_seq:biz-2").value(), "3");
  }
}

// The till counts on from an imported counter and the push adds to an
// imported attempt count: numbers near the 64-bit end would start the till
// at P-0001 again or turn the count into a REAL that no reader takes.
TEST(ImportSql, CountersAndAttemptCountsOutsideTheirRangeAreRefusedByStatement) {
  // An unreadable counter is not refused everywhere: with 42 stored, the test above lets 'abc'
  // through and keeps 42. Here biz-9 has nothing to fall back on, so a value that is not a number
  // in the range is an error, NULL included.
  struct Case {
    std::string statement;
    std::string refusal;  // empty: imported
  } cases[] = {
      {"INSERT OR REPLACE INTO meta VALUES ('provisional_seq:biz-1', '9007199254740992');", ""},
      {"INSERT OR REPLACE INTO meta VALUES ('provisional_seq:biz-1', '9007199254740993');",
       "the value of provisional_seq:biz-1 must be a counter from 0 to 9007199254740992, not "
       "9007199254740993"},
      {"INSERT OR REPLACE INTO meta VALUES ('provisional_seq:biz-1', '9223372036854775807');",
       "the value of provisional_seq:biz-1 must be a counter from 0 to 9007199254740992, not "
       "9223372036854775807"},
      {"INSERT OR REPLACE INTO meta VALUES ('provisional_seq:biz-1', '-1');",
       "the value of provisional_seq:biz-1 must be a counter from 0 to 9007199254740992, not -1"},
      // No counter is stored: one the till cannot read would start it at P-0001.
      {"INSERT OR REPLACE INTO meta VALUES ('provisional_seq:biz-9', '99999999999999999999');",
       "the value of provisional_seq:biz-9 must be a counter from 0 to 9007199254740992, not "
       "99999999999999999999"},
      {"INSERT OR REPLACE INTO meta VALUES ('provisional_seq:biz-9', '1e18');",
       "the value of provisional_seq:biz-9 must be a counter from 0 to 9007199254740992, not 1e18"},
      {"INSERT OR REPLACE INTO meta VALUES ('provisional_seq:biz-9', NULL);",
       "the value of provisional_seq:biz-9 must be a counter from 0 to 9007199254740992, not NULL"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Both ends of the range and their neighbours: 0 and 2147483647 are accepted, while -1 and
  // 2147483648 are refused, as is the largest 64-bit integer.
  for (const char* attempts : {"0", "2147483647", "2147483648", "-1", "9223372036854775807"}) {
    const std::string n = attempts;
    all.push_back(
        {"INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, status, "
         "attempts, error, result_json, created_at, synced_at) VALUES ('dsk-77', 'biz-1', "
         "'pos_sale', 'POST', '/pos/sales', '{}', 'queued', " +
             n + ", NULL, NULL, 't', NULL);",
         n == "0" || n == "2147483647"
             ? ""
             : "the attempts of an outbox row must be from 0 to 2147483647, not " + n});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.statement);
    Db db = migrated_memory_db();
    add_rows(db);
    const std::string before = contents(db);
    // The refused statement is #2 because of the row put before it, and that row has to be undone
    // along with it.
    const std::string result =
        failure_of(db, "INSERT INTO meta VALUES ('new-1', 'x');\n" + c.statement);
    if (c.refusal.empty()) {
      EXPECT_EQ(result, "imported");
    } else {
      EXPECT_EQ(result, "SQL import failed on statement #2: " + c.refusal);
      EXPECT_EQ(contents(db), before);
    }
  }
}

// A percent escape is allowed as such, as a%20b shows, but %2e%2e is refused because it decodes to
// "..". An empty text would leave an empty segment in a path and is refused too, whereas NULL is
// accepted.
TEST(ImportSql, IdMapValuesMustBeOnePathSegment) {
  struct Case {
    const char* value;  // SQL literal
    bool accepted;
  } cases[] = {{"'srv-123'", true}, {"'a%20b'", true}, {"NULL", true},      {"'a/b'", false},
               {"'../x'", false},   {"''", false},     {"'%2e%2e'", false}, {"'x?y=1'", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Db db = migrated_memory_db();
    const std::string result =
        failure_of(db, std::string("INSERT INTO meta VALUES ('id_map:local-1', ") + c.value + ");");
    if (c.accepted) {
      EXPECT_EQ(result, "imported");
    } else {
      EXPECT_EQ(result,
                "SQL import failed on statement #1: the value of id_map:local-1 must be one path "
                "segment of unreserved characters");
      // Nothing was added to this store and a migrated one starts without meta rows, so a count of
      // 0 shows that the row was not kept.
      EXPECT_EQ(scalar(db, "SELECT count(*) FROM meta"), 0);
    }
  }
}

TEST(ImportSql, TheCallersBusinessLeadsTheCatalogAndTheCountsTheFilesTheReport) {
  // The file names biz-2 as its business but carries another catalog_business_id. That row must
  // not survive: the import overwrites it with the caller's business or, without one, with the
  // file's.
  const std::string file =
      "CREATE TABLE IF NOT EXISTS qzt_backup_info (key TEXT PRIMARY KEY, value TEXT);\n"
      "INSERT OR REPLACE INTO qzt_backup_info (key, value) VALUES ('business_id', 'biz-2');\n"
      "INSERT OR REPLACE INTO qzt_backup_info (key, value) VALUES ('business_name', 'Other');\n"
      "INSERT OR REPLACE INTO meta VALUES ('catalog_business_id', 'from-the-file');\n"
      "INSERT INTO customers (id, business_id, name) VALUES ('c-9', 'biz-2', 'Zed');\n";
  struct Case {
    std::optional<std::string> caller;
    std::string catalog;
    uint64_t customers;
  } cases[] = {{"biz-1", "biz-1", 0}, {std::nullopt, "biz-2", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller.value_or("none"));
    Db db = migrated_memory_db();
    auto report = import_sql(db, file, c.caller);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->business_id, "biz-2");
    EXPECT_EQ(report->business_name, "Other");
    EXPECT_EQ(meta_get(db, "catalog_business_id").value(), c.catalog);
    // The one customer belongs to biz-2, so counting for the caller biz-1 gives 0 although the row
    // was imported. Without a caller, the file's biz-2 is counted and gives 1.
    EXPECT_EQ(report->counts.customers, c.customers);
    // The caller's business never rewrites a row: the customer keeps the business the file gave
    // it.
    EXPECT_EQ(text_of(db, "SELECT business_id FROM customers"), "biz-2");
  }
  // A file that names no business: the caller's, else none and every
  // business counted.
  Db db = migrated_memory_db();
  add_rows(db);
  auto with_caller = import_sql(db, "INSERT INTO meta VALUES ('x', 'y');", "biz-2");
  ASSERT_TRUE(with_caller.has_value());
  EXPECT_EQ(with_caller->business_id, "biz-2");
  EXPECT_EQ(with_caller->business_name, std::nullopt);
  // The counts cover the whole store after the import and not just the imported rows; this
  // customer comes from add_rows.
  EXPECT_EQ(with_caller->counts.customers, 1u);
  // The key must differ from the x imported above, since a plain INSERT of the same key would
  // fail.
  auto without = import_sql(db, "INSERT INTO meta VALUES ('z', 'y');", std::nullopt);
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(without->business_id, std::nullopt);
  EXPECT_EQ(without->counts.customers, 2u);
  EXPECT_EQ(json::write(*without),
            R"({"statements_executed":1,"business_id":null,"business_name":null,"counts":)"
            R"({"products":2,"customers":2,"money_locations":2,"sales":2,"held_sales":0,)"
            R"("queued_outbox":2,"local_overrides":1,"snapshots":3}})");
}

TEST(ImportSql, TheStoresOwnFailuresAtTheBeginningAndAtTheCount) {
  Db db = migrated_memory_db();
  {
    // BEGIN is refused for as long as this object lives, and the inner block ends it before the
    // store is used again. The message is SQLite's own, with no statement number, because no
    // statement of the file was reached.
    test::RefusedBegin refused(db);
    EXPECT_EQ(failure_of(db, "INSERT INTO meta VALUES ('a', 'b');"), "not authorized");
  }
  EXPECT_EQ(meta_get(db, "a").value(), std::nullopt);
  // Counting fails after the commit: the rows stay.
  exec_ok(db, "DROP TABLE api_snapshots");
  // The same text as above now gets as far as the commit, and then the count fails on the dropped
  // table. An error from import_sql is therefore no proof that the store is unchanged.
  EXPECT_EQ(failure_of(db, "INSERT INTO meta VALUES ('a', 'b');"),
            "local database: no such table: api_snapshots");
  EXPECT_EQ(meta_get(db, "a").value(), "b");
}

}  // namespace
}  // namespace qzt
