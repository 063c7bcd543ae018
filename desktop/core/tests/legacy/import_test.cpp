// The import run: the sample carried over exactly, a second run over a
// restored copy, the printer settings, the failures that keep the store as
// it was, and the rename after the commit.
#include "legacy/import.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/export.h"
#include "backup/import.h"
#include "backup/info.h"
#include "db/meta.h"
#include "json/json.h"
#include "legacy/inspect.h"
#include "legacy/old_db.h"
#include "outbox_dump.h"
#include "print/settings.h"
#include "support/db_helpers.h"
#include "support/legacy_db.h"
#include "support/log_capture.h"
#include "support/migrated_store.h"
#include "support/owned_rows.h"
#include "support/temp_dir.h"
#include "till/records.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
using test::OldDatabase;
using test::OldRow;
using test::TempDir;

// The time handed to the import; it ends up as the value of `v037_imported_at`. `kAt` is a
// creation time for old rows, kept different so that the two cannot be mistaken for each other in
// a result.
constexpr char kNow[] = "2024-06-01T10:00:00.000Z";
constexpr char kAt[] = "2024-05-01T09:00:00.000Z";

// The rows stand by kind: sales, customers, products, stock moves, cash movements. They are not
// sorted by time, since a sale of 09:05 comes before a customer of 09:00. Each kind has its own
// path, and for stock moves and cash movements the old product or shift id is part of it. The
// payload keys are in byte order.
const std::vector<std::string> kSampleOutbox = {
    R"(old-s-1 | b-old | pos_sale | POST | /pos/sales | {"client_ref":"old-s-1","customer_id":null,)"
    R"("customer_name":"Amina Nakato","lines":[{"product_id":"p-1","qty":3}],)"
    R"("money_location_id":"m-old-1","occurred_at":"2024-05-01T09:05:00.000Z"} | queued | 0 | )"
    "2024-05-01T09:05:00.000Z",
    R"(old-s-2 | b-other | pos_sale | POST | /pos/sales | {"client_ref":"old-s-2","lines":)"
    R"([{"product_id":"p-1","qty":1}],"money_location_id":"m-old-2"} | queued | 0 | )"
    "2024-05-01T09:10:00.000Z",
    R"(old-c-1 | b-old | customer | POST | /customers | {"name":"Amina Nakato",)"
    R"("phone":"+256700000001"} | queued | 0 | 2024-05-01T09:00:00.000Z)",
    R"(old-p-1 | b-old | product | POST | /products | {"name":"Mango juice","price_minor":2500,)"
    R"("sku":"MJ-1"} | queued | 0 | 2024-05-01T09:01:00.000Z)",
    R"(old-m-1 | b-old | stock_move | POST | /products/p-1/stock-receipts | )"
    R"({"money_location_id":"m-old-1","note":"delivery","qty":4} | queued | 0 | )"
    "2024-05-01T09:02:00.000Z",
    R"(old-m-2 | b-old | stock_move | POST | /products/p-1/stock-adjustments | {"delta_qty":-4,)"
    R"("money_location_id":"m-old-1","note":null,"reason":"correction"} | queued | 0 | )"
    "2024-05-01T09:03:00.000Z",
    R"(old-k-1 | b-old | cash_movement | POST | /pos/shifts/shift-9/cash-movements | )"
    R"({"amount_minor":5000,"direction":"in","note":"float"} | queued | 0 | )"
    "2024-05-01T09:04:00.000Z",
};

// The first sale's unit price is 1000 / 3 cut to 333. The second shows the fallbacks for a sale
// without preview data: empty currency, total 0 and no lines, with only the customer name as NULL.
// The numbers V037-001 and V037-002 follow the creation times.
const std::vector<std::string> kSampleSales = {
    R"(old-s-1 | b-old | V037-001 | m-old-1 | From the old till | Amina Nakato | UGX | 1000 | )"
    R"(NULL | [{"line_total_minor":1000,"name":"Soda","product_id":"p-1","qty":3,)"
    R"("unit_price_minor":333}] | 2024-05-01T09:05:00.000Z | 0)",
    "old-s-2 | b-other | V037-002 | m-old-2 | From the old till | NULL |  | 0 | NULL | [] | "
    "2024-05-01T09:10:00.000Z | 0",
};

// The new id is the old one with "v037-" in front, which keeps it apart from the till's own
// tickets and lets a later run know it again.
const std::vector<std::string> kSampleHeld = {
    R"(v037-7 | b-old | Table 7 | Walk-in | [{"product_id":"p-1","qty":2}] | 1300 | UGX | )"
    "2024-05-01T09:20:00.000Z",
};

// The keys are in byte order, also inside `target`, where host comes before kind. The typed record
// written further down has kind first, so the two texts cannot be compared with each other.
constexpr char kSamplePrinter[] =
    R"({"auto_print":true,"footer":"Thank you!","header":"Old Corner Shop","kick_drawer":true,)"
    R"("paper":"mm80","target":{"host":"127.0.0.1","kind":"network","port":9101}})";

// Success and failure are turned into one string, so a single comparison covers the counts or the
// error text, and a failed test prints whichever came out.
std::string result_text(const std::expected<LegacyImportResult, std::string>& result) {
  return result ? json::write(*result) : "error: " + result.error();
}

// Three outcomes are kept apart: "error" when the read itself fails, "none" when the key is
// absent, and otherwise the stored text, which may be empty.
std::string meta_text(Db& db, std::string_view key) {
  auto value = meta_get(db, key);
  if (!value) return "error";
  return value->value_or("none");
}

// Everything the import may write, to show that a failure wrote nothing.
std::vector<std::string> store_contents(Db& db) {
  std::vector<std::string> all = test::outbox_lines(db);
  for (auto& line : test::sales_lines(db)) all.push_back(std::move(line));
  for (auto& line : test::held_lines(db)) all.push_back(std::move(line));
  // In SQL, joining NULL to a text gives NULL for the whole, so a NULL value is replaced by a
  // word; otherwise the key of that row would be lost from the comparison.
  for (auto& line : test::lines_of(db, "SELECT key || '=' || ifnull(value, 'NULL') FROM meta")) {
    all.push_back(std::move(line));
  }
  return all;
}

// Gives each test a migrated store in memory and a temporary folder with the place for one old
// file. Tests that loop over cases make their own folder and store for each round, so that rows,
// marker and renamed files of one case do not reach the next.
class ImportLegacy : public testing::Test {
 protected:
  ImportLegacy() : store_(test::migrated_memory_db()) {}

  fs::path old_path() const { return dir_ / "qzt.db"; }

  // "b-caller" is the business that rows get when the old file names none; seeing it in a result
  // means that the fallback was used. `now` can be changed to tell a second run from the first by
  // its marker.
  std::expected<LegacyImportResult, std::string> run(std::string now = kNow, bool rename = true) {
    return import_legacy(old_path(), store_, "b-caller", now, rename);
  }

  // The path is put between quotes without escaping, so this matches the written JSON only while
  // the temporary path holds no quote, backslash or control character.
  std::string renamed_json() const { return "\"" + (dir_ / "qzt.db.migrated").string() + "\""; }

  TempDir dir_;
  Db store_;
};

TEST_F(ImportLegacy, TheSampleBecomesOutboxRowsSalesAHeldTicketAndThePrinter) {
  test::sample_legacy_db(old_path());
  // The five other writes are one customer, one product, two stock moves and one cash movement;
  // with the two sales they make the seven rows of `kSampleOutbox`. The held ticket is counted
  // apart, as it does not go to the outbox.
  EXPECT_EQ(result_text(run()), R"({"sales":2,"other_writes":5,"held":1,"printer":true,)"
                                R"("already_here":0,"skipped":0,"renamed_to":)" +
                                    renamed_json() + "}");
  EXPECT_EQ(test::outbox_lines(store_), kSampleOutbox);
  EXPECT_EQ(test::sales_lines(store_), kSampleSales);
  EXPECT_EQ(test::held_lines(store_), kSampleHeld);
  EXPECT_EQ(meta_text(store_, "device:printer"), kSamplePrinter);
  EXPECT_EQ(meta_text(store_, "v037_imported_at"), kNow);
  // The till's own counter is not touched.
  EXPECT_EQ(test::scalar(store_, "SELECT count(*) FROM meta WHERE key LIKE 'provisional_seq:%'"),
            0);
  // The old file must be gone under its own name and present under the new one, so the rename
  // moved it and did not copy it.
  EXPECT_FALSE(fs::exists(old_path()));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "qzt.db.migrated"));

  // What was written reads back with the till's and the printing's readers.
  auto lines = read_sale_lines(
      test::text_of(store_, "SELECT lines_json FROM sales WHERE client_ref = 'old-s-1'"));
  ASSERT_TRUE(lines.has_value()) << lines.error().message;
  EXPECT_EQ(lines->at(0).unit_price_minor, 333);
  auto held = read_cart_lines_out(test::text_of(store_, "SELECT lines_json FROM held_sales"));
  ASSERT_TRUE(held.has_value()) << held.error().message;
  // The quantity is all that a held line keeps beside its product id; the other two members of the
  // cart line read back as absent.
  EXPECT_EQ(held->at(0), (CartLineOut{"p-1", 2, {}, {}}));
  auto printer = read_printer_settings(kSamplePrinter);
  ASSERT_TRUE(printer.has_value()) << printer.error().message;
  EXPECT_EQ(json::write(printer->target), R"({"kind":"network","host":"127.0.0.1","port":9101})");
}

TEST_F(ImportLegacy, ASecondRunOverARestoredCopyAddsNothingAndRenamesAgain) {
  test::sample_legacy_db(old_path());
  // The copy has to be made before the first run, because that run renames the old file away.
  fs::copy_file(old_path(), dir_ / "copy.db");
  ASSERT_TRUE(run().has_value());
  fs::copy_file(dir_ / "copy.db", old_path());
  // The user's printer changed meanwhile; it stays.
  ASSERT_TRUE(meta_set(store_, "device:printer", R"({"paper":"mm58"})").has_value());

  // The seven already here are the two sales and five other writes. The held ticket is not added
  // again but does not appear in that number either. The second rename has to replace the
  // `.migrated` file left by the first.
  EXPECT_EQ(result_text(run("2024-06-02T08:00:00.000Z")),
            R"({"sales":0,"other_writes":0,"held":0,"printer":false,"already_here":7,)"
            R"("skipped":0,)"
            R"("renamed_to":)" +
                renamed_json() + "}");
  EXPECT_EQ(test::outbox_lines(store_), kSampleOutbox);
  EXPECT_EQ(test::sales_lines(store_), kSampleSales);
  EXPECT_EQ(test::held_lines(store_), kSampleHeld);
  EXPECT_EQ(meta_text(store_, "device:printer"), R"({"paper":"mm58"})");
  // The marker holds the time of the latest run, even when that run added nothing.
  EXPECT_EQ(meta_text(store_, "v037_imported_at"), "2024-06-02T08:00:00.000Z");
  EXPECT_FALSE(fs::exists(old_path()));
}

// Once a ticket is taken back its row in `held_sales` is gone, so that table cannot tell a second
// run that `v037-7` was imported before. The knowledge has to be kept elsewhere in the store, and
// it has to pass through the SQL backup as well, which the third case checks. Without it a ticket
// already sold would turn up again as open.
TEST_F(ImportLegacy, AHeldTicketTakenInOnceIsNotHeldAgainByALaterRun) {
  struct Case {
    const char* name;
    bool taken_back;         // taken back at the till (and sold) after the first run
    bool restored_from_sql;  // the store then restored from its SQL backup into a new one
  } cases[] = {
      {"still held", false, false},
      {"taken back since", true, false},
      {"taken back, then the store restored from its SQL backup", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Db store = test::migrated_memory_db();
    test::sample_legacy_db(dir / "qzt.db");
    fs::copy_file(dir / "qzt.db", dir / "copy.db");
    ASSERT_TRUE(import_legacy(dir / "qzt.db", store, "b-caller", kNow, true).has_value());
    // As hold_take does when the ticket goes to the till.
    if (c.taken_back) test::exec_ok(store, "DELETE FROM held_sales WHERE id = 'v037-7'");
    if (c.restored_from_sql) {
      auto text = export_sql(store, BackupInfo{"2.0.6", kNow, "user-1", std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt});
      ASSERT_TRUE(text.has_value()) << text.error().message;
      // A new store replaces the old one, so whatever the second import still knows about the
      // ticket can only have come from the SQL text.
      store = test::migrated_memory_db();
      auto restored = import_sql(store, *text, std::nullopt);
      ASSERT_TRUE(restored.has_value()) << restored.error();
    }
    // The first run has renamed qzt.db, so the name is free again for the copy.
    fs::rename(dir / "copy.db", dir / "qzt.db");  // a restored copy of the old file
    auto again = import_legacy(dir / "qzt.db", store, "b-caller", "2024-06-02T08:00:00.000Z", true);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->held, 0);
    // The first case must still show the one ticket, not two, and the other cases none.
    EXPECT_EQ(test::held_lines(store), c.taken_back ? std::vector<std::string>{} : kSampleHeld);
  }
}

// The rows are inserted as s-3, s-1, s-2, but numbers follow the creation time. s-2 takes V037-002
// although its sale is not written, so s-3 gets V037-003. A sale's number therefore depends only
// on the sales read from the old file, not on what the store already holds.
TEST_F(ImportLegacy, NumbersEverySaleReadAndWritesNoSaleRowForOneQueuedBefore) {
  {
    OldDatabase old(old_path());
    old.tables({"pending_sales"});
    for (const char* ref : {"s-3", "s-1", "s-2"}) {
      old.row("pending_sales", {{"client_ref", ref},
                                {"payload_json", "{}"},
                                {"created_at", std::string("2024-05-01T09:0") + ref[2]},
                                {"status", "queued"}});
    }
  }
  // The row queued before has another business and the status synced. It is still recognised, so
  // the client reference alone decides whether a sale is already here.
  test::queue_row(
      store_,
      {.client_ref = "s-2", .business_id = "b-x", .status = "synced", .created_at = "then"});
  EXPECT_EQ(result_text(run()), R"({"sales":2,"other_writes":0,"held":0,"printer":false,)"
                                R"("already_here":1,"skipped":0,"renamed_to":)" +
                                    renamed_json() + "}");
  EXPECT_EQ(test::lines_of(store_, "SELECT client_ref || ' ' || provisional_no FROM sales"),
            (std::vector<std::string>{"s-1 V037-001", "s-3 V037-003"}));
  // The row that was there keeps its status and its payload `{}`; the two new ones have their
  // client reference put into the payload. It also has the lowest id, having been inserted before
  // the run.
  EXPECT_EQ(test::lines_of(store_,
                           "SELECT client_ref || ' ' || status || ' ' || payload_json"
                           " FROM outbox ORDER BY id"),
            (std::vector<std::string>{"s-2 synced {}", R"(s-1 queued {"client_ref":"s-1"})",
                                      R"(s-3 queued {"client_ref":"s-3"})"}));
}

// Payload and preview are judged separately. A payload is kept nearly as it is, with the reference
// set and a local customer replaced, while a preview that is missing, unreadable or no object only
// leaves the sale row with its defaults and does not stop the run.
TEST_F(ImportLegacy, SalePayloadsAndPreviewsAreTakenAsTheyComeAndTheirNumbersPadToThreeDigits) {
  {
    OldDatabase old(old_path());
    // No business_id column: every row takes the default business.
    old.table("pending_sales",
              {"client_ref", "payload_json", "receipt_preview_json", "created_at", "status"});
    old.tables({"pending_customers"});
    old.row("pending_customers", {{"client_ref", "c-1"},
                                  {"local_id", "local-9"},
                                  {"name", "Ann"},
                                  {"created_at", kAt},
                                  {"status", "queued"}});
    // Both customers share one local id, and the sale that refers to it gets the name "Ann", so
    // the first one is used.
    old.row("pending_customers", {{"client_ref", "c-2"},
                                  {"local_id", "local-9"},
                                  {"name", "Second Ann"},
                                  {"created_at", kAt},
                                  {"status", "queued"}});
    // In the second sale the row's own reference replaces "other", and "local-9", which names a
    // customer still pending, gives a null id and that customer's name instead of "typed". The id
    // "cus-1" matches no pending customer and stays, as does its name. The payload `null` is taken
    // as an empty object.
    const std::pair<const char*, test::OldCell> sales[] = {
        {"null", nullptr},
        {R"({"client_ref":"other","customer_id":"local-9","customer_name":"typed"})",
         R"({"total_minor":1.5,"lines":[{"total":300},{"total_minor":200},"odd"]})"},
        {R"({"customer_id":"cus-1","customer_name":"Bo","money_location_id":7})",
         R"({"currency":"KES","total_minor":9223372036854775807,"lines":[]})"},
        {R"({"money_location_id":""})", "not json"},
        {"{}", R"({"lines":[{"total":9223372036854775807},{"total":1},{"total":-5}]})"},
        {"{}", R"([{"total":1}])"},
    };
    int n = 0;
    for (const auto& [payload, preview] : sales) {
      ++n;
      // The minute comes from the counter, so the sales are read in the order listed and sale n
      // gets the number V037-00n.
      old.row("pending_sales", {{"client_ref", "s-" + std::to_string(n)},
                                {"payload_json", payload},
                                {"receipt_preview_json", preview},
                                {"created_at", "2024-05-01T09:0" + std::to_string(n)},
                                {"status", "queued"}});
    }
  }
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(
      test::lines_of(store_, "SELECT payload_json FROM outbox WHERE kind = 'pos_sale'"),
      (std::vector<std::string>{
          R"({"client_ref":"s-1"})",
          R"({"client_ref":"s-2","customer_id":null,"customer_name":"Ann"})",
          R"({"client_ref":"s-3","customer_id":"cus-1","customer_name":"Bo","money_location_id":7})",
          R"({"client_ref":"s-4","money_location_id":""})",
          R"({"client_ref":"s-5"})",
          R"({"client_ref":"s-6"})",
      }));
  // The brackets make empty texts visible. For s-2 the total 1.5 is no integer, so the lines are
  // added up: 300 + 200 + 0 for the text "odd" = 500. For s-5 max + 1 would overflow and is
  // skipped, then -5 gives 9223372036854775802, though the line of 1 is still written. For s-3 the
  // stated total is used as it is, and the location 7, being no text, becomes empty in the sale
  // row.
  EXPECT_EQ(
      test::lines_of(store_,
                     "SELECT provisional_no || ' ' || business_id || ' [' || money_location_id ||"
                     " '] ' || ifnull(customer_name, 'NULL') || ' [' || currency || '] ' ||"
                     " total_minor || ' ' || lines_json FROM sales ORDER BY rowid"),
      (std::vector<std::string>{
          "V037-001 b-caller [] NULL [] 0 []",
          R"(V037-002 b-caller [] Ann [] 500 [{"line_total_minor":300,"name":"Item",)"
          R"("product_id":"","qty":1,"unit_price_minor":300},{"line_total_minor":200,)"
          R"("name":"Item","product_id":"","qty":1,"unit_price_minor":200},)"
          R"({"line_total_minor":0,"name":"Item","product_id":"","qty":1,"unit_price_minor":0}])",
          "V037-003 b-caller [] Bo [KES] 9223372036854775807 []",
          "V037-004 b-caller [] NULL [] 0 []",
          R"(V037-005 b-caller [] NULL [] 9223372036854775802 [{"line_total_minor":)"
          R"(9223372036854775807,"name":"Item","product_id":"","qty":1,"unit_price_minor":)"
          R"(9223372036854775807},{"line_total_minor":1,"name":"Item","product_id":"","qty":1,)"
          R"("unit_price_minor":1},{"line_total_minor":-5,"name":"Item","product_id":"",)"
          R"("qty":1,"unit_price_minor":-5}])",
          "V037-006 b-caller [] NULL [] 0 []",
      }));
}

// A sale whose payload cannot be used would be lost money if it were passed over in silence, so
// the run ends and names its reference. Valid JSON is not enough: an array, a number and a text
// are refused like broken text, and so is an empty payload.
TEST_F(ImportLegacy, AQueuedSaleThatIsNoObjectStopsTheRunAndTheStoreKeepsNothing) {
  const char* payloads[] = {"not json", "[1,2]", "5", R"("text")", ""};
  for (const char* bad : payloads) {
    SCOPED_TRACE(bad);
    TempDir dir;
    const fs::path path = dir / "qzt.db";
    test::sample_legacy_db(path);
    {
      OldDatabase old(path);
      // The bad sale is the latest, at 09:30, so the sample's good sales come before it by time
      // and must be undone or left unwritten.
      old.row("pending_sales", {{"client_ref", "old-s-9"},
                                {"payload_json", bad},
                                {"created_at", "2024-05-01T09:30:00.000Z"},
                                {"status", "queued"}});
    }
    Db store = test::migrated_memory_db();
    auto result = import_legacy(path, store, "b-caller", kNow, true);
    EXPECT_EQ(result_text(result), "error: A queued sale (old-s-9) is unreadable");
    // The comparison with an empty list also covers the printer settings and the import marker, so
    // a failed run leaves no sign in `meta` that it took place.
    EXPECT_EQ(store_contents(store), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(dir / "qzt.db.migrated"));
  }
}

// Each case makes one kind of write or read fail on an otherwise good import. The marker case
// matters most for the rollback, as the outbox, sales, held and printer writes have to vanish with
// it. The expected texts are exact: failures in the outbox and held inserts show SQLite's message
// bare, the others have "local database: " in front.
TEST_F(ImportLegacy, EachFailureInsideTheTransactionLeavesTheStoreAsItWas) {
  struct Case {
    const char* name;
    const char* sabotage;  // run on the store before the import
    const char* text;
  };
  const Case cases[] = {
      {"outbox insert",
       "CREATE TRIGGER t BEFORE INSERT ON outbox WHEN NEW.kind = 'stock_move' BEGIN"
       " SELECT RAISE(ABORT, 'outbox is full'); END",
       "outbox is full"},
      {"sales insert",
       "CREATE TRIGGER t BEFORE INSERT ON sales BEGIN SELECT RAISE(ABORT, 'sales is full'); END",
       "local database: sales is full"},
      {"held insert",
       "CREATE TRIGGER t BEFORE INSERT ON held_sales BEGIN"
       " SELECT RAISE(ABORT, 'held is full'); END",
       "held is full"},
      {"printer write",
       "CREATE TRIGGER t BEFORE INSERT ON meta WHEN NEW.key = 'device:printer' BEGIN"
       " SELECT RAISE(ABORT, 'meta is full'); END",
       "local database: meta is full"},
      {"printer read", "INSERT INTO meta (key, value) VALUES ('device:printer', X'35')",
       "local database: Invalid column type Blob at index: 0, name: value"},
      {"marker write",
       "CREATE TRIGGER t BEFORE INSERT ON meta WHEN NEW.key = 'v037_imported_at' BEGIN"
       " SELECT RAISE(ABORT, 'marker refused'); END",
       "local database: marker refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    test::sample_legacy_db(dir / "qzt.db");
    Db store = test::migrated_memory_db();
    test::exec_ok(store, c.sabotage);
    // Taken after the sabotage, because the "printer read" case itself puts a row into `meta`,
    // which has to be there unchanged afterwards.
    const auto before = store_contents(store);
    EXPECT_EQ(result_text(import_legacy(dir / "qzt.db", store, "b-caller", kNow, true)),
              std::string("error: ") + c.text);
    EXPECT_EQ(store_contents(store), before);
    EXPECT_TRUE(fs::exists(dir / "qzt.db"));
  }
}

// A damaged old file would read as far as its damage and then fail: SQLite's
// check of the whole file refuses it before anything is read or carried over.
TEST_F(ImportLegacy, ADamagedOldFileFailsTheRunAndIsNeitherImportedNorRenamed) {
  {
    OldDatabase old(old_path());
    old.tables({"meta", "pending_sales"});
    // One transaction around the 3000 inserts saves a commit for each row.
    old.exec("BEGIN");
    for (int i = 0; i < 3000; ++i) {
      old.row(
          "pending_sales",
          {{"client_ref", fmt::format("old-s-{}", i)},
           {"payload_json",
            R"({"lines":[{"product_id":"p-1","qty":1}],"money_location_id":"m-1"})"},
           {"receipt_preview_json",
            R"({"currency":"UGX","lines":[{"name":"Soda","qty":1,"total":1000}],"total_minor":1000})"},
           {"created_at", fmt::format("2024-05-01T09:{:02}:00.000Z", i % 60)},
           {"status", "queued"}});
    }
    old.exec("COMMIT");
  }
  // 64 bytes overwritten at the start of the page in the middle of the file.
  std::vector<unsigned char> bytes = test::read_bytes(old_path());
  const size_t page = 4096;
  // Makes sure that the file is large enough for its middle page to lie well past the schema and
  // the small tables.
  ASSERT_GT(bytes.size(), 100 * page);
  // Whole-number division by the page size finds a page start. SQLite counts pages from 1, so the
  // page 80 named in the expected text begins at 79 x 4096 = 323584. The first byte of a page
  // tells its type, and 0xFF is no valid type, so the page cannot be opened as part of a tree.
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / page / 2 * page), 64,
              0xFF);
  test::write_bytes(old_path(), bytes);

  // The page number in this text depends on the size of the file: changing the number of rows or
  // their content above moves the middle and needs a new number here.
  EXPECT_EQ(result_text(run()), std::string("error: ") + kLegacyDamagedPrefix +
                                    "Page 80: btreeInitPage() returns error code 11");
  EXPECT_EQ(store_contents(store_), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(old_path()));
  EXPECT_FALSE(fs::exists(dir_ / "qzt.db.migrated"));
}

// Damage that reads without any error: a page that counts fewer cells than
// it holds (as 16 bytes written over its header leave it) gives fewer rows,
// and an index entry that names the wrong row hides one from a query that
// the index serves. The check refuses both, in every old table; before it,
// each of these imported without the rows lost.
TEST_F(ImportLegacy, APageThatReadsWithRowsMissingIsRefusedInEveryOldTable) {
  struct Case {
    const char* damaged;  // the table or index whose only page is damaged
    int cells_lost;       // the last rows the table's page no longer counts
  };
  // `cells_lost` is chosen for each table so that the rows hidden would change the result of an
  // import, not just the size of the table. 0 marks the index case, which is damaged in another
  // way below.
  const Case cases[] = {
      {"meta", 1},                     // me_json: the rows would go to the caller's business
      {"pending_sales", 2},            // old-s-1 and the failed old-s-3
      {"pending_customers", 1},        // old-c-1
      {"pending_products", 1},         // old-p-1
      {"pending_stock_moves", 1},      // old-m-2
      {"pending_cash_movements", 1},   // old-k-1
      {"held_sales", 1},               // v037-7
      {"money_locations", 2},          // the stock moves' default location
      {"pending_sales_by_status", 0},  // no cell lost: one queued sale hidden by its index
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damaged);
    TempDir dir;
    const fs::path path = dir / "qzt.db";
    test::sample_legacy_db(path);
    int64_t root = 0;
    {
      OldDatabase old(path);
      if (c.cells_lost == 0) {
        // The extra rows give the index several neighbouring entries with the status queued, so
        // that two of them can be picked near its end.
        for (int i = 0; i < 6; ++i) {
          old.row("pending_sales", {{"client_ref", fmt::format("old-s-{}", 10 + i)},
                                    {"payload_json", "{}"},
                                    {"created_at", kAt},
                                    {"status", "queued"}});
        }
        old.exec("CREATE INDEX pending_sales_by_status ON pending_sales (status)");
      }
      // `rootpage` is the page where the tree of a table or index starts. As each tree here fits
      // one page, the root is also the page that holds the rows.
      root = test::scalar(
          old.db(), fmt::format("SELECT rootpage FROM sqlite_master WHERE name = '{}'", c.damaged));
    }
    // 0 would mean that nothing was found. Page 1 begins with the 100-byte file header, so the
    // offsets used below would not hold there.
    ASSERT_GT(root, 1);
    // Each fits its one page, whose header is at its start: the cell count
    // (big-endian at offset 3), then from offset 8 the cells' offsets.
    std::vector<unsigned char> bytes = test::read_bytes(path);
    // Pages are numbered from 1: root 3 starts at byte 2 x 4096 = 8192.
    const size_t page = static_cast<size_t>(root - 1) * 4096;
    const size_t cells = size_t{bytes[page + 3]} << 8 | bytes[page + 4];
    if (c.cells_lost > 0) {
      // Only the count shrinks; the cells stay in the page but are no longer reached. With three
      // cells and two lost the low byte becomes 1, and the row with the lowest key remains.
      // Writing the low byte alone is enough while the subtraction does not borrow from the high
      // one.
      bytes[page + 4] = static_cast<unsigned char>(cells - static_cast<size_t>(c.cells_lost));
    } else {
      // An entry amid the queued sales made to name the row of the one
      // before it: a rowid is its record's last byte.
      const auto cell_at = [&](size_t i) {
        return page + (size_t{bytes[page + 8 + 2 * i]} << 8 | bytes[page + 9 + 2 * i]);
      };
      const size_t entry = cell_at(cells - 3), before = cell_at(cells - 4);
      // An index cell starts with the length of its record, here one byte, so a record of 12 bytes
      // ends at entry + 12. The last byte is the rowid, as long as that fits one byte. After the
      // copy two entries name the same row, and the row that the later entry named is no longer
      // found through the index.
      bytes[entry + bytes[entry]] = bytes[before + bytes[before]];
    }
    test::write_bytes(path, bytes);

    Db store = test::migrated_memory_db();
    auto result = import_legacy(path, store, "b-caller", kNow, true);
    // A run that succeeds is reported with its counts and the loop goes on, so one table that gets
    // through does not hide the others. It also keeps `error()` below from being called on a
    // success.
    if (result) {
      ADD_FAILURE() << "imported: " << result_text(result);
      continue;
    }
    EXPECT_TRUE(result.error().starts_with(kLegacyDamagedPrefix)) << result.error();
    // Something must follow the prefix, so the user gets SQLite's finding as well; its wording
    // differs between the kinds of damage and is not compared.
    EXPECT_GT(result.error().size(), std::string_view(kLegacyDamagedPrefix).size());
    EXPECT_EQ(store_contents(store), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(dir / "qzt.db.migrated"));
  }
}

// Each read of an old table meets a row it cannot step onto (its created_at,
// or name, is computed and overflows) after a good row: the run fails with
// SQLite's text and keeps nothing, also of the rows read before.
TEST_F(ImportLegacy, AFailureWhileReadingAnyOldTableEndsTheRunWithNothingKept) {
  struct Case {
    const char* table;
    const char* key;     // the column that tells the failing row
    const char* broken;  // the computed column
    OldRow good;
  };
  // Builds the SQL of the computed column. For the key 'boom', of length 4, it takes
  // abs(-9223372036854775804 - 4), the smallest int64, which has no positive counterpart, so
  // SQLite reports an integer overflow. For other keys it gives the fixed text, so the good row
  // can be read.
  const auto overflow = [](const char* key, const char* otherwise) {
    return fmt::format(
        "CASE WHEN {} = 'boom' THEN abs(-9223372036854775804 - length({})) ELSE '{}' END", key, key,
        otherwise);
  };
  const Case cases[] = {
      {"pending_customers",
       "client_ref",
       "name",
       {{"client_ref", "c-1"}, {"local_id", "local-cust-1"}, {"created_at", kAt}}},
      {"pending_sales",
       "client_ref",
       "created_at",
       {{"client_ref", "s-1"}, {"payload_json", "{}"}}},
      {"pending_products",
       "client_ref",
       "created_at",
       {{"client_ref", "p-1"}, {"payload_json", "{}"}}},
      {"pending_stock_moves",
       "client_ref",
       "created_at",
       {{"client_ref", "m-1"}, {"product_id", "p-1"}, {"kind", "receipt"}, {"payload_json", "{}"}}},
      {"pending_cash_movements",
       "client_ref",
       "created_at",
       {{"client_ref", "k-1"}, {"shift_id", "s-1"}, {"payload_json", "{}"}}},
      {"held_sales",
       "id",
       "created_at",
       {{"id", "1"}, {"label", "T"}, {"payload_json", R"({"lines":[{"product_id":"p-1"}]})"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    TempDir dir;
    {
      OldDatabase old(dir / "qzt.db");
      std::vector<std::string> columns;
      for (const auto& [name, all] : test::old_tables()) {
        // The table is made from its usual columns without the broken one, which is added later as
        // a computed column and could not be given a value in an insert.
        if (name != c.table) continue;
        for (const std::string& column : all) {
          if (column != c.broken) columns.push_back(column);
        }
      }
      old.table(c.table, columns);
      OldRow good = c.good;
      OldRow boom = c.good;
      // `held_sales` gets no status here; the pending tables do, because a row has to be queued to
      // be taken along.
      if (std::string_view(c.table) != "held_sales") {
        good.emplace_back("status", "queued");
        boom.emplace_back("status", "queued");
      }
      // Replaces the first cell, so each good row above has to list its key column first.
      boom.front() = {c.key, "boom"};
      old.row(c.table, good).row(c.table, boom);
      // A column added like this is computed when it is read, not when it is added. The statement
      // therefore succeeds, and the overflow appears only when the import comes to the row.
      old.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} AS ({})", c.table, c.broken,
                           overflow(c.key, kAt)));
    }
    Db store = test::migrated_memory_db();
    EXPECT_EQ(result_text(import_legacy(dir / "qzt.db", store, "b-caller", kNow, true)),
              "error: integer overflow");
    EXPECT_EQ(store_contents(store), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(dir / "qzt.db"));
  }
}

// The old settings are read like its tables: a value the file fails under
// (computed here, and overflowing) fails the run instead of reading as
// absent, which would file the rows under the caller's business or drop the
// printer. The sample's tables stand beside it, so rows would be carried.
TEST_F(ImportLegacy, AFailureWhileReadingTheOldSettingsEndsTheRunWithNothingKept) {
  struct Case {
    const char* table;
    std::vector<std::string> columns;
    OldRow row;
    const char* computed;  // the column added afterwards, failing for that row
  };
  // The stored text sits in `v`, and `value` is computed from it, failing for one key and passing
  // the others through. The third case fails on the id of a money location although no stock move
  // is pending that would need a default location, so the settings are read in any case.
  const Case cases[] = {
      {"meta",
       {"key", "v"},
       {{"key", "me_json"}, {"v", R"({"active_business":{"id":"b-old"}})"}},
       "value AS (CASE WHEN key = 'me_json' THEN abs(-9223372036854775807 - 1) ELSE v END)"},
      {"meta",
       {"key", "v"},
       {{"key", "escpos_port"}, {"v", "9101"}},
       "value AS (CASE WHEN key = 'escpos_port' THEN abs(-9223372036854775807 - 1) ELSE v END)"},
      {"money_locations", {"name"}, {{"name", "Till"}}, "id AS (abs(-9223372036854775807 - 1))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.computed);
    TempDir dir;
    {
      OldDatabase old(dir / "qzt.db");
      old.table(c.table, c.columns).row(c.table, c.row);
      old.exec(fmt::format("ALTER TABLE {} ADD COLUMN {}", c.table, c.computed));
      std::vector<std::string> others;
      for (const auto& [name, columns] : test::old_tables()) {
        // The table under test exists already with its computed column; making it a second time
        // from the usual list would fail.
        if (name != c.table) others.push_back(name);
      }
      old.tables(others);
      // These two rows name no business, so they are the ones that would land under "b-caller" if
      // the failing read were taken for an absent setting.
      old.row("pending_sales", {{"client_ref", "s-1"},
                                {"payload_json", "{}"},
                                {"created_at", kAt},
                                {"status", "queued"}});
      old.row("pending_products", {{"client_ref", "p-1"},
                                   {"payload_json", "{}"},
                                   {"created_at", kAt},
                                   {"status", "queued"}});
    }
    Db store = test::migrated_memory_db();
    EXPECT_EQ(result_text(import_legacy(dir / "qzt.db", store, "b-caller", kNow, true)),
              "error: integer overflow");
    EXPECT_EQ(store_contents(store), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(dir / "qzt.db"));
  }
}

TEST_F(ImportLegacy, AStoreThatCannotBeginAndAnOldFileStillInUseTouchNothing) {
  test::sample_legacy_db(old_path());
  // Leaves the store inside a transaction, so the import cannot open its own. The rollback
  // afterwards is needed for the second half, which would otherwise fail for the same reason.
  test::exec_ok(store_, "BEGIN");
  EXPECT_EQ(result_text(run()), "error: cannot start a transaction within a transaction");
  test::exec_ok(store_, "ROLLBACK");

  // The old program writes: reads pass the opening check, the probe does not.
  OldDatabase writer(old_path());
  // Takes the write lock at once and holds it, as the old program would in the middle of a write.
  // The rollback before the last checks releases it again.
  writer.exec("BEGIN IMMEDIATE");
  writer.meta("printer_mode", "escpos");
  EXPECT_EQ(result_text(run()),
            "error: The old QZT Desktop is still open. Close it, then try again.");
  writer.exec("ROLLBACK");
  // One check after both attempts is enough, since anything written by either of them would still
  // be in the store.
  EXPECT_EQ(store_contents(store_), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(old_path()));
}

TEST_F(ImportLegacy, ThePrinterIsCarriedOverOnlyForEscposWithAHostAndItsPortIsReadStrictly) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, test::OldCell>> meta;
    const char* printer;  // the written settings, or "none"
  };
  // Builds the expected text with its keys in byte order. Header and host are passed as JSON,
  // quotes included, so that `null` can be given for an absent header.
  const auto settings = [](const char* kick, const char* port, const char* header = "null",
                           const char* host = R"("10.0.0.5")") {
    return std::string(R"({"auto_print":true,"footer":null,"header":)") + header +
           R"(,"kick_drawer":)" + kick + R"(,"paper":"mm80","target":{"host":)" + host +
           R"(,"kind":"network","port":)" + port + "}}";
  };
  const std::vector<std::pair<const char*, test::OldCell>> escpos = {{"printer_mode", "escpos"},
                                                                     {"escpos_host", "10.0.0.5"}};
  const auto with = [&](std::vector<std::pair<const char*, test::OldCell>> more) {
    auto all = escpos;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // A port that does not parse gives 9100 and does not drop the printer. Values are taken only as
  // text: the number 9101 counts as no port and the number 1 does not switch on the drawer, which
  // needs exactly "1". An empty header becomes null. Host and header are otherwise carried over
  // with their spaces and line feed, and the mode must match in its case.
  const std::vector<std::pair<Case, std::string>> cases = {
      {{"no port", escpos, nullptr}, settings("false", "9100")},
      {{"port abc", with({{"escpos_port", "abc"}}), nullptr}, settings("false", "9100")},
      {{"port -1", with({{"escpos_port", "-1"}}), nullptr}, settings("false", "9100")},
      {{"port 70000", with({{"escpos_port", "70000"}}), nullptr}, settings("false", "9100")},
      {{"port +9101", with({{"escpos_port", "+9101"}}), nullptr}, settings("false", "9101")},
      {{"port as a number", with({{"escpos_port", 9101}}), nullptr}, settings("false", "9100")},
      {{"kick true", with({{"escpos_kick_drawer", "true"}}), nullptr}, settings("false", "9100")},
      {{"kick 1", with({{"escpos_kick_drawer", "1"}}), nullptr}, settings("true", "9100")},
      {{"kick 1 as a number", with({{"escpos_kick_drawer", 1}}), nullptr},
       settings("false", "9100")},
      {{"empty header", with({{"receipt_header", ""}}), nullptr}, settings("false", "9100")},
      {{"header and host as stored",
        {{"printer_mode", "escpos"}, {"escpos_host", " 10.0.0.5 "}, {"receipt_header", "Hi\n"}},
        nullptr},
       settings("false", "9100", R"("Hi\n")", R"(" 10.0.0.5 ")")},
      {{"mode in capitals", {{"printer_mode", "ESCPOS"}, {"escpos_host", "10.0.0.5"}}, nullptr},
       "none"},
      {{"no host", {{"printer_mode", "escpos"}}, nullptr}, "none"},
  };
  for (const auto& [c, expected] : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    {
      OldDatabase old(dir / "qzt.db");
      old.tables({"meta"});
      for (const auto& [key, value] : c.meta) old.meta(key, value);
    }
    Db store = test::migrated_memory_db();
    auto result = import_legacy(dir / "qzt.db", store, "b-caller", kNow, false);
    ASSERT_TRUE(result.has_value()) << result.error();
    // The flag in the answer must agree with what was stored, so "none" goes with false.
    EXPECT_EQ(result->printer, expected != "none");
    EXPECT_EQ(meta_text(store, "device:printer"), expected);
  }
}

TEST_F(ImportLegacy, AStoredPrinterEvenAnEmptyOneStays) {
  // An empty text is a stored value too. The import looks at whether the key is there and not at
  // whether it holds usable settings.
  for (const char* stored : {"", R"({"paper":"mm58"})"}) {
    SCOPED_TRACE(stored);
    TempDir dir;
    test::sample_legacy_db(dir / "qzt.db");
    Db store = test::migrated_memory_db();
    ASSERT_TRUE(meta_set(store, "device:printer", stored).has_value());
    auto result = import_legacy(dir / "qzt.db", store, "b-caller", kNow, false);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_FALSE(result->printer);
    EXPECT_EQ(meta_text(store, "device:printer"), stored);
  }
}

TEST_F(ImportLegacy, HeldTicketsWithoutAnAcceptedLineAreNeitherWrittenNorCounted) {
  {
    OldDatabase old(old_path());
    old.table("held_sales", {"id", "label", "payload_json", "created_at"});  // no business_id
    // Tickets 1 to 5 are passed over: no lines, unreadable text, a numeric product id, lines that
    // are no array, and an id that is no text. Ticket 6 is written with its one accepted line,
    // while its total of 2 x 100 = 200 comes from the line without a product id. Its numeric
    // currency becomes empty and its numeric customer name NULL.
    const std::pair<test::OldCell, const char*> tickets[] = {
        {"1", R"({"lines":[]})"},
        {"2", "not json"},
        {"3", R"({"lines":[{"product_id":5,"qty":1}]})"},
        {"4", R"({"lines":{"product_id":"p-1"}})"},
        {5, R"({"lines":[{"product_id":"p-1"}]})"},  // an id that is no text
        {"6", R"({"customer_name":7,"lines":[{"qty":2,"unit_price_minor":100,"currency":3},)"
              R"({"product_id":"p-2"}]})"},
        {"7", R"({"lines":[{"product_id":"p-1","qty":2,"unit_price_minor":100}]})"},
    };
    for (const auto& [id, payload] : tickets) {
      old.row("held_sales",
              {{"id", id}, {"label", "T"}, {"payload_json", payload}, {"created_at", kAt}});
    }
  }
  // Occupies the id that ticket 7 would get. That row stays as it is, under its own business, and
  // ticket 7 is not counted, which leaves one held ticket in the answer.
  test::exec_ok(store_,
                "INSERT INTO held_sales (id, business_id, label, lines_json, total_minor,"
                " currency, created_at) VALUES ('v037-7', 'b-x', 'mine', '[]', 0, 'UGX', 'then')");
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->held, 1);
  EXPECT_EQ(test::held_lines(store_),
            (std::vector<std::string>{
                "v037-7 | b-x | mine | NULL | [] | 0 | UGX | then",
                std::string(R"(v037-6 | b-caller | T | NULL | [{"product_id":"p-2","qty":1}] | )") +
                    "200 |  | " + kAt,
            }));
}

TEST_F(ImportLegacy, AnOldFileWithoutItsTablesImportsNothingAndIsStillRenamed) {
  // SQLite opens a file of zero bytes as a database without tables, so this is an empty old file
  // and not a damaged one.
  test::write_bytes(old_path(), {});
  test::write_bytes(dir_ / "qzt.db-shm", {1, 2, 3});
  EXPECT_EQ(result_text(run()), R"({"sales":0,"other_writes":0,"held":0,"printer":false,)"
                                R"("already_here":0,"skipped":0,"renamed_to":)" +
                                    renamed_json() + "}");
  // The marker is written even when there was nothing to carry over.
  EXPECT_EQ(meta_text(store_, "v037_imported_at"), kNow);
  // A missing -wal is no failure; the -shm goes with the file.
  EXPECT_TRUE(fs::exists(dir_ / "qzt.db-shm.migrated"));
  EXPECT_FALSE(fs::exists(dir_ / "qzt.db-shm"));
  EXPECT_FALSE(fs::exists(dir_ / "qzt.db-wal.migrated"));
}

TEST_F(ImportLegacy, AFailedRenameAnswersItsTextWhileTheImportStaysCommitted) {
  test::sample_legacy_db(old_path());
  // A file cannot be renamed onto a folder, so the folder under the target name makes the rename
  // fail after everything else has worked.
  fs::create_directories(dir_ / "qzt.db.migrated" / "inside");
  EXPECT_EQ(result_text(run()),
            "error: Imported, but couldn't rename the old file: Is a directory (os error 21)");
  EXPECT_EQ(test::outbox_lines(store_), kSampleOutbox);
  EXPECT_EQ(test::held_lines(store_), kSampleHeld);
  // The old file keeps its name and content, so the user can try again, and the rows that are
  // already in the store do no harm then.
  EXPECT_TRUE(fs::is_regular_file(old_path()));

  // The next run finds the file again and counts every pending row as here.
  fs::remove_all(dir_ / "qzt.db.migrated");
  // With the folder gone the second run needs only the rename; the printer is false because the
  // first run stored it.
  EXPECT_EQ(result_text(run()),
            R"({"sales":0,"other_writes":0,"held":0,"printer":false,"already_here":7,)"
            R"("skipped":0,)"
            R"("renamed_to":)" +
                renamed_json() + "}");
}

// An empty old business id would file rows under a business that is never
// active, so they would never be sent: it counts as none.
TEST_F(ImportLegacy, AnEmptyOldBusinessIdFilesRowsUnderTheCallersBusiness) {
  // The first two ids, an empty text and a number, count as none; the third shows that a usable id
  // is still preferred to the caller's.
  for (const char* me : {R"({"active_business":{"id":""}})", R"({"active_business":{"id":7}})",
                         R"({"active_business":{"id":"b-old"}})"}) {
    SCOPED_TRACE(me);
    TempDir dir;
    {
      OldDatabase old(dir / "qzt.db");
      old.tables({"meta", "pending_sales", "pending_products"});
      old.meta("me_json", me);
      // The sale carries an empty business id of its own, which must fall back in the same way as
      // the missing one of the product.
      old.row("pending_sales", {{"client_ref", "s-1"},
                                {"payload_json", "{}"},
                                {"created_at", kAt},
                                {"business_id", ""},
                                {"status", "queued"}});
      old.row("pending_products", {{"client_ref", "p-1"},
                                   {"payload_json", "{}"},
                                   {"created_at", kAt},
                                   {"status", "queued"}});
    }
    Db store = test::migrated_memory_db();
    ASSERT_TRUE(import_legacy(dir / "qzt.db", store, "b-caller", kNow, false).has_value());
    const std::string expected =
        std::string(me).find("b-old") != std::string::npos ? "b-old" : "b-caller";
    // Three rows are expected: the sale and the product in the outbox, and the sale once more in
    // `sales`.
    EXPECT_EQ(test::lines_of(store,
                             "SELECT business_id FROM outbox UNION ALL"
                             " SELECT business_id FROM sales"),
              (std::vector<std::string>{expected, expected, expected}));
  }
}

// Rows that could never be sent are passed over, but not in silence: each is
// counted in `skipped` and logged with its table, old rowid and reference
// (never its payload), so every row legacy_inspect counted is in the answer.
TEST_F(ImportLegacy, OldIdsThatWouldRetargetARequestAreEncodedOrTheRowIsSkipped) {
  {
    OldDatabase old(old_path());
    old.tables({"pending_stock_moves", "pending_cash_movements"});
    // The first id can be made one path segment by encoding `?`, `=` and `#`. "../admin" and ".."
    // are skipped, as they would lead the request to another path.
    for (const char* id : {"p-1?force=1#x", "../admin", ".."}) {
      old.row("pending_stock_moves", {{"client_ref", std::string("m ") + id},
                                      {"product_id", id},
                                      {"kind", "receipt"},
                                      {"payload_json", R"({"qty":1})"},
                                      {"created_at", kAt},
                                      {"status", "queued"}});
      old.row("pending_cash_movements", {{"client_ref", std::string("k ") + id},
                                         {"shift_id", id},
                                         {"payload_json", "{}"},
                                         {"created_at", kAt},
                                         {"status", "queued"}});
    }
  }
  // The inspection has to come before the run, which renames the file. Its count is the number
  // that the answer must account for.
  auto inspected = inspect_legacy(old_path());
  ASSERT_TRUE(inspected.has_value());
  // Has to exist before the run, so that the warnings written during it are caught.
  test::LogCapture log;
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->other_writes, 2);
  EXPECT_EQ(result->already_here, 0);
  EXPECT_EQ(result->skipped, 4);
  // 2 written and 4 skipped, two ids in each of two tables, make the 6 rows that the inspection
  // counted.
  EXPECT_EQ(result->other_writes + result->skipped, inspected->queued_other);
  EXPECT_EQ(test::lines_of(store_, "SELECT path FROM outbox ORDER BY id"),
            (std::vector<std::string>{"/products/p-1%3Fforce%3D1%23x/stock-receipts",
                                      "/pos/shifts/p-1%3Fforce%3D1%23x/cash-movements"}));
  const std::string why = "its id can't be one path segment";
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "warning qzt_desktop_lib: legacy import: skipped row 2 of pending_stock_moves "
                "(\"m ../admin\"): " +
                    why,
                "warning qzt_desktop_lib: legacy import: skipped row 3 of pending_stock_moves "
                "(\"m ..\"): " +
                    why,
                "warning qzt_desktop_lib: legacy import: skipped row 2 of pending_cash_movements "
                "(\"k ../admin\"): " +
                    why,
                "warning qzt_desktop_lib: legacy import: skipped row 3 of pending_cash_movements "
                "(\"k ..\"): " +
                    why,
            }));
}

// A client reference is the idempotency key the push sends; without one that
// can be sent, the push would refuse the row for good. Such rows stay in the
// old file: skipped, counted and logged, and a sale keeps its number.
TEST_F(ImportLegacy, RowsWithoutAClientReferenceThatCanBeSentAreSkippedAndCounted) {
  {
    OldDatabase old(old_path());
    old.tables({"pending_sales", "pending_products", "pending_customers"});
    int n = 0;
    // The three references in the middle are empty, only white space, and broken by a line end.
    // The last one follows them so that its number shows whether skipped sales still count.
    for (const char* ref : {"s-1", "", " \t", "s\r\n4", "s-5"}) {
      // The counter goes up once for each row, so the creation times follow the order of the list
      // and fix the numbers.
      old.row("pending_sales", {{"client_ref", ref},
                                {"payload_json", R"({"note":"secret"})"},
                                {"created_at", fmt::format("2024-05-01T09:0{}:00.000Z", ++n)},
                                {"status", "queued"}});
    }
    old.row("pending_products", {{"client_ref", ""},
                                 {"payload_json", R"({"name":"secret"})"},
                                 {"created_at", kAt},
                                 {"status", "queued"}});
    old.row("pending_customers", {{"client_ref", ""},
                                  {"local_id", "local-cust-1"},
                                  {"name", "secret"},
                                  {"created_at", kAt},
                                  {"status", "queued"}});
  }
  test::LogCapture log;
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->sales, 2);
  EXPECT_EQ(result->other_writes, 0);
  // Three sales, one product and one customer.
  EXPECT_EQ(result->skipped, 5);
  // s-5 keeps V037-005: the skipped sales use up 002 to 004, so a number still tells the place of
  // the sale in the old file.
  EXPECT_EQ(test::lines_of(store_, "SELECT client_ref || ' ' || provisional_no FROM sales"),
            (std::vector<std::string>{"s-1 V037-001", "s-5 V037-005"}));
  EXPECT_EQ(test::lines_of(store_, "SELECT client_ref FROM outbox ORDER BY id"),
            (std::vector<std::string>{"s-1", "s-5"}));
  const std::string why = "it has no client reference that can be sent";
  const std::string prefix = "warning qzt_desktop_lib: legacy import: skipped row ";
  // The customer is reported before the product although it was inserted later, as the import goes
  // table by table. Control characters in a reference are shown as escapes, which keeps each
  // warning on one line.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             prefix + "2 of pending_sales (\"\"): " + why,
                             prefix + "3 of pending_sales (\" \\t\"): " + why,
                             prefix + "4 of pending_sales (\"s\\r\\n4\"): " + why,
                             prefix + "1 of pending_customers (\"\"): " + why,
                             prefix + "1 of pending_products (\"\"): " + why,
                         }));
  // Each payload, and the customer's name, holds the word "secret", so finding it in a warning
  // would mean that customer data reached the log.
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace qzt
