// The four old pending tables as outbox rows: the queries with their
// business column, the payloads, the rows that are skipped, and the client
// references that are queued only once.
#include "legacy/pending.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legacy/old_db.h"
#include "outbox_dump.h"
#include "support/legacy_db.h"
#include "support/migrated_store.h"
#include "support/owned_rows.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

using test::OldDatabase;
using test::OldRow;
using test::TempDir;

// These four queries hold {biz} where the business column goes. That is no valid SQL as it stands:
// import_pending_table has to replace it before running the query, which lets one text serve
// tables with and without the column.
constexpr char kCustomers[] =
    "SELECT client_ref, name, phone, created_at, {biz}, rowid FROM pending_customers "
    "WHERE status = 'queued'";
constexpr char kProducts[] =
    "SELECT client_ref, payload_json, created_at, {biz}, rowid FROM pending_products "
    "WHERE status = 'queued'";
constexpr char kStockMoves[] =
    "SELECT client_ref, product_id, kind, payload_json, created_at, {biz}, rowid "
    "FROM pending_stock_moves WHERE status = 'queued'";
// The shift id is selected beside the payload because it ends up in the request's path, not in its
// body.
constexpr char kCashMovements[] =
    "SELECT client_ref, shift_id, payload_json, created_at, {biz}, rowid FROM "
    "pending_cash_movements "
    "WHERE status = 'queued'";
constexpr char kAt[] = "2024-05-01T09:00:00.000Z";

// An old database in a temporary folder, a migrated store, and one
// conversion over both.
class PendingTables : public testing::Test {
 protected:
  // Members are built in the order of their declaration, so dir_ exists before the path for old_
  // is taken from it, and store_ before writer_ is bound to it. Reordering the fields below would
  // break this.
  PendingTables() : old_(dir_ / "qzt.db"), store_(test::migrated_memory_db()) {}

  // Runs one table through one mapper. The default money location is "m-1" unless a test passes
  // another or std::nullopt.
  std::expected<void, std::string> import(const char* table, const char* query,
                                          const LegacyRowMapper& map,
                                          std::optional<std::string> money = "m-1") {
    // A new conversion for each call, so its counters cover that run alone, while the writer and
    // the store carry over from one call to the next.
    LegacyConversion conversion{old_.db(), writer_, "b-default", std::move(money)};
    auto done = import_pending_table(conversion, table, query, map);
    // The counters are copied out before the outcome is returned, as the conversion dies with this
    // call. The next import overwrites them, so a test that needs both runs must save the first
    // pair.
    counts_ = {conversion.other_writes, conversion.already_here};
    skipped_ = conversion.skipped;
    return done;
  }

  TempDir dir_;
  OldDatabase old_;
  Db store_;
  LegacyOutboxWriter writer_{store_};
  std::pair<int64_t, int64_t> counts_;  // other_writes, already_here
  int64_t skipped_ = 0;
};

// A queued row of business "b-1" with everything valid but the parts a test passes in. The product
// is a typed cell, the payload is raw text and may be broken JSON.
OldRow stock_move(const char* ref, test::OldCell product, const char* kind, const char* payload) {
  return {{"client_ref", ref}, {"product_id", std::move(product)},
          {"kind", kind},      {"payload_json", payload},
          {"created_at", kAt}, {"business_id", "b-1"},
          {"status", "queued"}};
}

// Each row bends one or two rules at a time, and the reference names the rule: "r-" rows are
// receipts by intent, "a-" rows adjustments.
TEST_F(PendingTables, StockMovesTakeTheirQuantityKindAndMoneyLocationByTheRules) {
  old_.tables({"pending_stock_moves"});
  // A receipt takes the size of its quantity, so -4 becomes 4, while an adjustment keeps the sign.
  // "quantity" goes before "qty", and "qty" before "delta_qty"; the first one present decides, so
  // 2.5 gives 0 although "qty" is 3, and the text "5" gives 0 although "delta_qty" is 2. The
  // smallest 64-bit integer has no positive counterpart, so it gives 0 as a receipt but survives
  // as an adjustment; 9223372036854775808 is one too large and gives 0.
  const OldRow rows[] = {
      stock_move("r-neg", "p-1", "receipt", R"({"qty":-4})"),
      stock_move("a-delta", "p-1", "adjust", R"({"delta_qty":-4})"),
      stock_move("r-quantity", "p-1", "receipt", R"({"quantity":2.5,"qty":3})"),
      stock_move("a-text", "p-1", "count", R"({"qty":"5","delta_qty":2,"reason":""})"),
      stock_move("r-min", "p-1", "receipt", R"({"qty":-9223372036854775808})"),
      stock_move("a-min", "p-1", "adjust", R"({"delta_qty":-9223372036854775808})"),
      stock_move("a-big", "p-1", "adjust", R"({"delta_qty":9223372036854775808})"),
      stock_move("r-own-money", "p-1", "receipt",
                 R"({"qty":6,"money_location_id":"","note":{"by":"Ann"}})"),
      stock_move("a-bad-money", "p-1", "adjust",
                 R"({"delta_qty":1,"money_location_id":7,"reason":5,"note":"n"})"),
      stock_move("r-caps", "p-1", "RECEIPT", R"({"qty":2})"),
      stock_move("a-not-json", "p-1", "adjust", "{qty: 2"),
  };
  for (const OldRow& row : rows) old_.row("pending_stock_moves", row);
  // Any kind other than the exact word "receipt" is an adjustment: "count" and "RECEIPT" both go
  // to stock-adjustments.
  ASSERT_TRUE(import("pending_stock_moves", kStockMoves, map_pending_stock_move).has_value());
  // The two paths go with two bodies: a receipt sends "qty" and no reason, an adjustment sends
  // "delta_qty" and a reason.
  const std::string receipts = " | b-1 | stock_move | POST | /products/p-1/stock-receipts | ";
  const std::string adjusts = " | b-1 | stock_move | POST | /products/p-1/stock-adjustments | ";
  const std::string tail = std::string(" | queued | 0 | ") + kAt;
  // The payloads are compared as text, with their keys in alphabetical order. A money location or
  // reason that is text is kept even when empty, but the numbers 7 and 5 give way to "m-1" and
  // "correction". A note is passed on as it is, object or text, and becomes null when absent.
  EXPECT_EQ(
      test::outbox_lines(store_),
      (std::vector<std::string>{
          "r-neg" + receipts + R"({"money_location_id":"m-1","note":null,"qty":4})" + tail,
          "a-delta" + adjusts +
              R"({"delta_qty":-4,"money_location_id":"m-1","note":null,"reason":"correction"})" +
              tail,
          "r-quantity" + receipts + R"({"money_location_id":"m-1","note":null,"qty":0})" + tail,
          "a-text" + adjusts +
              R"({"delta_qty":0,"money_location_id":"m-1","note":null,"reason":""})" + tail,
          "r-min" + receipts + R"({"money_location_id":"m-1","note":null,"qty":0})" + tail,
          "a-min" + adjusts +
              R"({"delta_qty":-9223372036854775808,"money_location_id":"m-1","note":null,"reason":"correction"})" +
              tail,
          "a-big" + adjusts +
              R"({"delta_qty":0,"money_location_id":"m-1","note":null,"reason":"correction"})" +
              tail,
          "r-own-money" + receipts + R"({"money_location_id":"","note":{"by":"Ann"},"qty":6})" +
              tail,
          "a-bad-money" + adjusts +
              R"({"delta_qty":1,"money_location_id":"m-1","note":"n","reason":"correction"})" +
              tail,
          "r-caps" + adjusts +
              R"({"delta_qty":2,"money_location_id":"m-1","note":null,"reason":"correction"})" +
              tail,
          "a-not-json" + adjusts +
              R"({"delta_qty":0,"money_location_id":"m-1","note":null,"reason":"correction"})" +
              tail,
      }));
  // All eleven rows are written, the one whose payload is not JSON included: a bad quantity is
  // sent as 0 and never drops the row.
  EXPECT_EQ(counts_, std::make_pair(int64_t{11}, int64_t{0}));
}

// The money location member stays in the body as null instead of being left out.
TEST_F(PendingTables, WithoutADefaultMoneyLocationAStockMoveSendsNull) {
  old_.tables({"pending_stock_moves"});
  old_.row("pending_stock_moves", stock_move("r-1", "p-1", "receipt", R"({"qty":1})"));
  ASSERT_TRUE(
      import("pending_stock_moves", kStockMoves, map_pending_stock_move, std::nullopt).has_value());
  EXPECT_EQ(test::outbox_lines(store_),
            std::vector<std::string>{
                std::string("r-1 | b-1 | stock_move | POST | /products/p-1/stock-receipts | "
                            R"({"money_location_id":null,"note":null,"qty":1} | queued | 0 | )") +
                kAt});
}

// Old ids went into paths unescaped: each is now one percent-encoded
// segment, and a row whose id cannot be one is skipped and counted so.
TEST_F(PendingTables, ProductAndShiftIdsStayInsideOneSegmentOfThePath) {
  // Both tables get the same ids, as the product id and the shift id must follow the same rule.
  old_.tables({"pending_stock_moves", "pending_cash_movements"});
  struct Case {
    const char* id;
    const char* segment;  // nullptr: skipped
  };
  // Six ids pass. Letters, digits and the marks - _ . ~ stay as they are, and other bytes are
  // encoded one by one, so the two bytes of the accented letter become %C3%A9. Seven are refused
  // instead of encoded: those with a slash, a backslash or a control character, the empty one, and
  // the two dot names, which a URL reader may resolve as steps in the path.
  const Case cases[] = {
      {"p-1", "p-1"},         {"A_b.c~9", "A_b.c~9"}, {"p?force=1", "p%3Fforce%3D1"},
      {"p#frag", "p%23frag"}, {"p 1", "p%201"},       {"caf\xc3\xa9", "caf%C3%A9"},
      {"../x", nullptr},      {"a/b", nullptr},       {"a\\b", nullptr},
      {"p\n1", nullptr},      {"", nullptr},          {".", nullptr},
      {"..", nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The prefixes "m" and "k" keep the references distinct across the two tables. With equal ones
    // the cash movements would count as already in the outbox.
    const std::string ref = std::to_string(++n);
    // An empty payload is enough here: it does not cause a skip, so each skipped row is due to its
    // id.
    old_.row("pending_stock_moves", stock_move(("m" + ref).c_str(), c.id, "receipt", "{}"));
    old_.row("pending_cash_movements", {{"client_ref", "k" + ref},
                                        {"shift_id", c.id},
                                        {"payload_json", "{}"},
                                        {"created_at", kAt},
                                        {"status", "queued"}});
  }
  ASSERT_TRUE(import("pending_stock_moves", kStockMoves, map_pending_stock_move).has_value());
  // Saved now, because the second import replaces counts_.
  const auto moves = counts_;
  EXPECT_EQ(skipped_, 7);
  ASSERT_TRUE(
      import("pending_cash_movements", kCashMovements, map_pending_cash_movement).has_value());
  const auto cash = counts_;
  EXPECT_EQ(skipped_, 7);

  // The stock moves were imported first, so their paths come first, and within each table the
  // order of the cases holds. Skipped ids add nothing to the list.
  std::vector<std::string> expected;
  const std::pair<const char*, const char*> paths[] = {{"/products/", "/stock-receipts"},
                                                       {"/pos/shifts/", "/cash-movements"}};
  for (const auto& [prefix, suffix] : paths) {
    for (const Case& c : cases) {
      if (c.segment) expected.push_back(prefix + std::string(c.segment) + suffix);
    }
  }
  EXPECT_EQ(test::lines_of(store_, "SELECT path FROM outbox ORDER BY id"), expected);
  EXPECT_EQ(moves, std::make_pair(int64_t{6}, int64_t{0}));
  EXPECT_EQ(cash, std::make_pair(int64_t{6}, int64_t{0}));
}

// Tells apart the rows that lack something the request needs, which are skipped, from those with
// an odd but usable value, which are filed.
TEST_F(PendingTables, CustomersAndProductsSkipUnreadableRowsAndFileTheRestUnderTheirBusiness) {
  old_.tables({"pending_customers", "pending_products"});
  // Takes cells instead of strings, so that a test can put a null or a number in any of these
  // columns.
  const auto customer = [](const char* ref, test::OldCell name, test::OldCell phone,
                           test::OldCell created, test::OldCell business) -> OldRow {
    return {{"client_ref", ref},
            {"local_id", "local-1"},
            {"name", std::move(name)},
            {"phone", std::move(phone)},
            {"created_at", std::move(created)},
            {"business_id", std::move(business)},
            {"status", "queued"}};
  };
  // Only the first three are written. A null phone is allowed but a numeric one drops the row, and
  // an empty name passes where a null one does not. A null or empty business falls back to
  // "b-default", while the number 7 drops the row instead of being guessed at. The last row never
  // reaches the mapper, as the query asks for queued rows only.
  old_.row("pending_customers", customer("c-1", "Ann", "+256 700", kAt, "b-1"))
      .row("pending_customers", customer("c-2", "Bo", nullptr, kAt, nullptr))
      .row("pending_customers", customer("c-3", "", "1", kAt, ""))
      .row("pending_customers", customer("c-4", "Cy", 256700, kAt, "b-1"))   // phone no text
      .row("pending_customers", customer("c-5", nullptr, "1", kAt, "b-1"))   // no name
      .row("pending_customers", customer("c-6", "Di", "1", nullptr, "b-1"))  // no time
      .row("pending_customers", customer("c-7", "Ed", "1", kAt, 7))          // business no text
      .row("pending_customers", customer("c-8", 8, "1", kAt, "b-1"))         // name no text
      .row("pending_customers",
           {{"client_ref", nullptr}, {"name", "Fay"}, {"created_at", kAt}, {"status", "queued"}})
      .row("pending_customers",
           {{"client_ref", "c-9"}, {"name", "Gus"}, {"created_at", kAt}, {"status", "failed"}});
  // Text that is not JSON is still sent, with the body null, but a payload stored as the number 42
  // is no text and drops the row. Parsing and writing again removes the extra space in p-1 and
  // sorts the keys.
  old_.row("pending_products",
           {{"client_ref", "p-1"},
            {"payload_json", R"({"sku":"MJ-1", "name":"Mango","price_minor":2500})"},
            {"created_at", kAt},
            {"status", "queued"}})
      .row("pending_products", {{"client_ref", "p-2"},
                                {"payload_json", "not json"},
                                {"created_at", kAt},
                                {"business_id", "b-2"},
                                {"status", "queued"}})
      .row("pending_products", {{"client_ref", "p-3"},
                                {"payload_json", R"([1,"two",{"b":1,"a":2}])"},
                                {"created_at", kAt},
                                {"status", "queued"}})
      .row(
          "pending_products",
          {{"client_ref", "p-4"}, {"payload_json", 42}, {"created_at", kAt}, {"status", "queued"}});
  ASSERT_TRUE(import("pending_customers", kCustomers, map_pending_customer).has_value());
  // Three of ten customers are written. Skipped rows appear in neither number of the pair, so zero
  // here means that no reference was already in the outbox.
  EXPECT_EQ(counts_, std::make_pair(int64_t{3}, int64_t{0}));
  ASSERT_TRUE(import("pending_products", kProducts, map_pending_product).has_value());
  EXPECT_EQ(counts_, std::make_pair(int64_t{3}, int64_t{0}));
  const std::string tail = std::string(" | queued | 0 | ") + kAt;
  // In p-3 the array keeps its order while the object inside it has its keys sorted: only object
  // members are reordered.
  EXPECT_EQ(
      test::outbox_lines(store_),
      (std::vector<std::string>{
          R"(c-1 | b-1 | customer | POST | /customers | {"name":"Ann","phone":"+256 700"})" + tail,
          R"(c-2 | b-default | customer | POST | /customers | {"name":"Bo","phone":null})" + tail,
          R"(c-3 | b-default | customer | POST | /customers | {"name":"","phone":"1"})" + tail,
          R"(p-1 | b-default | product | POST | /products | {"name":"Mango","price_minor":2500,"sku":"MJ-1"})" +
              tail,
          "p-2 | b-2 | product | POST | /products | null" + tail,
          R"(p-3 | b-default | product | POST | /products | [1,"two",{"a":2,"b":1}])" + tail,
      }));
}

// Older tables may lack business_id. The query must still run, with the default business standing
// in for the column.
TEST_F(PendingTables, ATableWithoutABusinessColumnFilesEveryRowUnderTheDefault) {
  old_.table("pending_cash_movements",
             {"client_ref", "shift_id", "payload_json", "created_at", "status"});
  old_.row("pending_cash_movements", {{"client_ref", "k-1"},
                                      {"shift_id", "shift-9"},
                                      {"payload_json", R"({"amount_minor":5000})"},
                                      {"created_at", kAt},
                                      {"status", "queued"}});
  ASSERT_TRUE(
      import("pending_cash_movements", kCashMovements, map_pending_cash_movement).has_value());
  EXPECT_EQ(test::outbox_lines(store_),
            std::vector<std::string>{
                std::string("k-1 | b-default | cash_movement | POST | "
                            R"(/pos/shifts/shift-9/cash-movements | {"amount_minor":5000} | )"
                            "queued | 0 | ") +
                kAt});
}

// The client reference decides whether a row is new, whatever the state of the outbox row that
// holds it. This is what makes a repeated import harmless.
TEST_F(PendingTables, AReferenceTheOutboxHoldsIsPassedOverAndLeftAsItIs) {
  old_.tables({"pending_customers"});
  old_.row("pending_customers",
           {{"client_ref", "c-1"}, {"name", "Ann"}, {"created_at", kAt}, {"status", "queued"}})
      .row("pending_customers",
           {{"client_ref", "c-2"}, {"name", "Bo"}, {"created_at", kAt}, {"status", "queued"}});
  // c-1 was sent already and answered.
  test::queue_row(store_, {.client_ref = "c-1",
                           .business_id = "b-1",
                           .status = "synced",
                           .kind = "customer",
                           .path = "/customers",
                           .created_at = "then",
                           .synced_at = "later",
                           .result_json = R"({"id":"cus-9"})",
                           .attempts = 2});
  // The first run writes c-2 and passes over c-1; the second finds both and writes none, so the
  // pair goes from 1 and 1 to 0 and 2.
  ASSERT_TRUE(import("pending_customers", kCustomers, map_pending_customer).has_value());
  EXPECT_EQ(counts_, std::make_pair(int64_t{1}, int64_t{1}));
  ASSERT_TRUE(import("pending_customers", kCustomers, map_pending_customer).has_value());
  EXPECT_EQ(counts_, std::make_pair(int64_t{0}, int64_t{2}));
  // The sent row keeps its status, its two attempts and its own payload {}: nothing of the old
  // customer "Ann" is merged into it, and it is not queued for sending again.
  EXPECT_EQ(
      test::lines_of(store_,
                     "SELECT client_ref || ' ' || status || ' ' || attempts || ' ' ||"
                     " payload_json || ' ' || ifnull(synced_at, '-') FROM outbox ORDER BY id"),
      (std::vector<std::string>{R"(c-1 synced 2 {} later)",
                                R"(c-2 queued 0 {"name":"Bo","phone":null} -)"}));
}

// An absent table and a table of the wrong shape are different cases: the first is an empty
// success, the second must stop the import, or its rows would be lost unnoticed.
TEST_F(PendingTables, AMissingTableIsNothingAndAQueryItCannotRunFailsWithSqlitesText) {
  EXPECT_TRUE(import("pending_products", kProducts, map_pending_product).has_value());
  EXPECT_EQ(counts_, std::make_pair(int64_t{0}, int64_t{0}));

  // This table lacks both phone and business_id, but only phone is reported, since a missing
  // business column is provided for.
  old_.table("pending_customers", {"client_ref", "name", "created_at", "status"});
  auto failed = import("pending_customers", kCustomers, map_pending_customer);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "no such column: phone");
}

// A failed write must reach the caller as an error instead of being counted as a skipped row.
TEST_F(PendingTables, AFailedInsertAnswersSqlitesTextWithoutTheStoresWording) {
  old_.tables({"pending_products"});
  old_.row(
      "pending_products",
      {{"client_ref", "p-1"}, {"payload_json", "{}"}, {"created_at", kAt}, {"status", "queued"}});
  // The trigger makes every insert into the outbox fail with a known message, which stands for any
  // write error SQLite could report. The exact comparison below would catch a prefix added on the
  // way up.
  test::exec_ok(store_,
                "CREATE TRIGGER refuse BEFORE INSERT ON outbox BEGIN"
                " SELECT RAISE(ABORT, 'the disk is full'); END");
  auto failed = import("pending_products", kProducts, map_pending_product);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "the disk is full");
}

}  // namespace
}  // namespace qzt
