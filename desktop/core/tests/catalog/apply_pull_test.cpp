// Applying a pulled catalog to the mirror: one transaction, the business's
// rows only, queued till sales off the stock.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "catalog/mirror_writes.h"
#include "catalog/pull.h"
#include "catalog/queries.h"
#include "catalog/queued_sales.h"
#include "support/db_helpers.h"
#include "support/migrated_store.h"
#include "support/owned_rows.h"

namespace qzt {
namespace {

using nlohmann::json;
using test::exec_ok;
using test::migrated_memory_db;
using test::scalar;
using test::text_of;

// Checks what a pull leaves in the local store by applying small JSON catalogs to a fresh
// in-memory database and reading the tables back. The helpers turn JSON lists into a
// PulledCatalog, apply it and queue till sales as outbox rows. Sales have to be queued before the
// pull that should count them, since apply_pull takes them off while it runs. Failure cases
// compare a one-line text of the mirror before and after, which shows whether the transaction was
// rolled back whole.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr char kPulledAt[] = "2026-03-01T08:00:00.000Z";
constexpr char kSales[] = "/pos/sales";

// The text must be a JSON array: parse throws on bad JSON, and the conversion to a vector throws
// on anything but an array.
std::vector<json> records(const char* list_json) { return json::parse(list_json); }

// A list left out is empty rather than unchanged, so applying such a catalog also clears that
// table.
PulledCatalog catalog(const char* products, const char* locations = "[]",
                      const char* customers = "[]") {
  return pulled_from_records(records(products), records(locations), records(customers));
}

// ASSERT needs a void function and returns only from this helper; after a failed pull the calling
// test still runs on.
void apply_ok(Db& db, const PulledCatalog& pulled, const char* business = "biz-1",
              const char* at = kPulledAt) {
  auto applied = apply_pull(db, business, pulled, at);
  ASSERT_TRUE(applied.has_value()) << applied.error().message;
}

// A queued till sale of biz-1 with the payload and status (test::entry_of).
test::OutboxEntry queued(const std::string& payload, const std::string& status = "queued") {
  return test::entry_of(kSales, payload, status);
}

// The nested braces make an object holding an array of one object: sale_of("p1", 3) gives
// {"lines":[{"product_id":"p1","qty":3}]}. One pair of braces fewer changes the shape.
std::string sale_of(const char* product_id, int64_t qty) {
  return json{{"lines", {{{"product_id", product_id}, {"qty", qty}}}}}.dump();
}

// The id is pasted into the SQL, so it must not contain a quote.
int64_t stock_of(Db& db, const std::string& id) {
  return scalar(db, "SELECT available_qty FROM products WHERE id = '" + id + "'");
}

// The mirror's three tables and both meta keys as one text.
std::string mirror(Db& db) {
  // group_concat over no rows is NULL, and NULL joined to text makes the whole result NULL, hence
  // the coalesce around each part. An empty table shows as nothing, a missing meta key as '~'.
  return text_of(db,
                 "SELECT (SELECT coalesce(group_concat(id || '@' || business_id || '=' ||"
                 " available_qty, ','), '') FROM products) || ' | ' || (SELECT"
                 " coalesce(group_concat(id || '@' || sort_order, ','), '') FROM"
                 " money_locations) || ' | ' || (SELECT coalesce(group_concat(id, ','), '')"
                 " FROM customers) || ' | ' || coalesce((SELECT value FROM meta WHERE key ="
                 " 'catalog_business_id'), '~') || ' | ' || coalesce((SELECT value FROM meta"
                 " WHERE key = 'last_pull_at'), '~')");
}

TEST(ApplyPull, ReplacesTheMirrorOfEveryBusinessWithThisBusinesssRows) {
  Db db = migrated_memory_db();
  // Fills the three tables and both meta keys for another business first, so that leftovers of
  // biz-2 would show in the text below.
  apply_ok(db,
           catalog(R"([{"id":"old-p","available_qty":1}])", R"([{"id":"old-m"}])",
                   R"([{"id":"old-c"}])"),
           "biz-2", "2026-02-01T00:00:00.000Z");
  // Records without an id are skipped, and p2 without a quantity gets 0. Only a real false drops a
  // customer: c2 goes, while c3 with the string "no" stays.
  apply_ok(db, catalog(R"([{"id":"p1","available_qty":5},{"name":"no id"},{"id":"p2"}])",
                       R"([{"id":"m1"}])",
                       R"([{"id":"c1"},{"id":"c2","is_active":false},)"
                       R"({"id":"c3","is_active":"no"},{"name":"x"}])"));
  EXPECT_EQ(mirror(db), "p1@biz-1=5,p2@biz-1=0 | m1@0 | c1,c3 | biz-1 | " + std::string(kPulledAt));
}

TEST(ApplyPull, ADuplicateIdInAnyListRollsEverythingBack) {
  // One case per list, each with valid records beside the duplicate, so a partly applied pull
  // would leave p1 behind.
  const PulledCatalog duplicates[] = {
      catalog(R"([{"id":"p1"},{"id":"p9"},{"id":"p1"}])"),
      catalog(R"([{"id":"p1"}])", R"([{"id":"m1"},{"id":"m1","type":"bank"}])"),
      catalog(R"([{"id":"p1"}])", "[]", R"([{"id":"c1"},{"id":"c1"}])"),
  };
  for (const auto& pulled : duplicates) {
    Db db = migrated_memory_db();
    apply_ok(db,
             catalog(R"([{"id":"keep","available_qty":4}])", R"([{"id":"m-keep"}])",
                     R"([{"id":"c-keep"}])"),
             "biz-2", "2026-02-01T00:00:00.000Z");
    const std::string before = mirror(db);
    auto applied = apply_pull(db, "biz-1", pulled, kPulledAt);
    ASSERT_FALSE(applied.has_value());
    // The Sqlite kind shows that the refusal surfaces as a database error, not as a separate
    // validation result.
    EXPECT_EQ(applied.error().kind, DbError::Kind::Sqlite);
    EXPECT_EQ(mirror(db), before);
    // Pins the starting text as well, since two equally empty mirrors would also compare equal.
    EXPECT_EQ(before, "keep@biz-2=4 | m-keep@0 | c-keep | biz-2 | 2026-02-01T00:00:00.000Z");
  }
}

TEST(ApplyPull, MoneyLocationsKeepTheirPositionAndTheReceivableIsLeftOut) {
  Db db = migrated_memory_db();
  // sort_order is the index in the pulled list, counted before records are dropped: R at 1 and the
  // one without an id at 2 leave gaps, so B gets 3 and C gets 4. The type is matched by case,
  // which keeps "Receivable", and the balance 5.5 becomes 0 because it is not an integer.
  apply_ok(db, catalog("[]", R"([{"id":"A","type":"cash","label":"Drawer","currency":"UGX",)"
                             R"("balance_minor":120000,"branch_id":"br-1"},)"
                             R"({"id":"R","type":"receivable","label":"Owed to us"},)"
                             R"({"type":"bank","label":"no id"},)"
                             R"({"id":"B","type":"Receivable","balance_minor":5.5},)"
                             R"({"id":"C"}])"));
  EXPECT_EQ(text_of(db,
                    "SELECT group_concat(id || ':' || type || ':' || label || ':' || currency ||"
                    " ':' || balance_minor || ':' || coalesce(branch_id, '~') || ':' ||"
                    " sort_order, ' ') FROM (SELECT * FROM money_locations ORDER BY sort_order)"),
            "A:cash:Drawer:UGX:120000:br-1:0 B:Receivable:::0:~:3 C::::0:~:4");
  auto listed = list_money_locations(db, "biz-1");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0], (MoneyLocation{"A", "cash", "Drawer", "UGX", 120000}));
  EXPECT_EQ((*listed)[1].id, "B");
}

TEST(ApplyPull, QueuedTillSalesComeOffTrackedStock) {
  Db db = migrated_memory_db();
  test::queue_row(db, queued(sale_of("tracked", 3)));
  // The row ids of this sale and the refused one are kept because their statuses change later in
  // the test.
  const std::string sent = test::queue_row(db, queued(sale_of("tracked", 4)));
  test::queue_row(db, queued(sale_of("untracked", 2)));
  const std::string refused =
      test::queue_row(db, queued(sale_of("tracked", 100), "failed"));       // refused: not taken
  test::queue_row(db, queued(sale_of("tracked", 100), "synced"));           // the server has it
  // Another business's sale, and a row of another kind.
  test::queue_row(db,
                  test::entry_of(kSales, sale_of("tracked", 100), "queued", "pos_sale", "biz-2"));
  test::queue_row(db, test::entry_of(kSales, sale_of("tracked", 100), "queued", "cash_movement"));
  test::queue_row(db, queued("{not json"));
  test::queue_row(db, queued(R"({"lines":"tracked"})"));
  // Bad lines are passed over one by one without failing the pull: a quantity as text or as 1.0, a
  // numeric or absent product_id, a line that is no object. The last line is well formed but names
  // a product the catalog lacks.
  test::queue_row(db,
                  queued(R"({"lines":[{"product_id":"tracked","qty":"1"},{"product_id":"tracked",)"
                         R"("qty":1.0},{"product_id":7,"qty":1},{"qty":1},"tracked",)"
                         R"({"product_id":"missing","qty":1}]})"));
  apply_ok(db, catalog(R"([{"id":"tracked","track_stock":true,"available_qty":10},)"
                       R"({"id":"untracked","available_qty":10}])"));
  // 10 - 3 - 4 = 3: only the two queued biz-1 sales count.
  EXPECT_EQ(stock_of(db, "tracked"), 3);
  // Without track_stock the pulled figure stands, though the queued quantity of 2 is still
  // reported below.
  EXPECT_EQ(stock_of(db, "untracked"), 10);
  EXPECT_EQ(queued_sale_qty(db, "biz-1", "tracked").value(), 7);
  EXPECT_EQ(queued_sale_qty(db, "biz-1", "untracked").value(), 2);
  // Product ids are compared by case.
  EXPECT_EQ(queued_sale_qty(db, "biz-1", "TRACKED").value(), 0);
  EXPECT_EQ(queued_sale_qty(db, "biz-2", "tracked").value(), 100);

  // A retried sale counts again at the next pull; a sent one no longer does.
  ASSERT_TRUE(retry_failed(db, "biz-1", refused).value_or(false));
  ASSERT_TRUE(mark_row_synced(db, sent, "{}", kPulledAt).has_value());
  apply_ok(db, catalog(R"([{"id":"tracked","track_stock":true,"available_qty":10}])"));
  // Deduction starts again from the pulled 10, not from the 3 left before. The sale of 4 is now
  // synced and the one of 100 queued again, giving -93: stock may go below zero.
  EXPECT_EQ(stock_of(db, "tracked"), 10 - 3 - 100);
}

// A queued line lowers a tracked product's stock by its quantity when that
// is above 0, and only the business's own product: a line of 0 or less (the
// previous version's import queues old payloads as they were) changes no
// stock, whether the pull takes it off a pulled row or a replayed edit, or
// the till or an offline edit lowers the stock.
TEST(ApplyPull, AQueuedLineOfZeroOrLessChangesNoStock) {
  Db db = migrated_memory_db();
  // A stored offline edit of the product with its own stock of 10, which the pull replays over the
  // pulled 50.
  exec_ok(db,
          "INSERT INTO local_overrides VALUES ('biz-1', 'product', 'edited', 'upsert',"
          " '{\"id\":\"edited\",\"track_stock\":true,\"available_qty\":10}', '1')");
  for (const char* id : {"pulled", "edited"}) {
    // Summed blindly, 3, 0 and -5 would make -2 and raise the stock to 12; counting only the 3
    // gives 7.
    for (const int64_t qty : {3, 0, -5}) test::queue_row(db, queued(sale_of(id, qty)));
  }
  apply_ok(db, catalog(R"([{"id":"pulled","track_stock":true,"available_qty":10},)"
                       R"({"id":"edited","track_stock":true,"available_qty":50}])"));
  EXPECT_EQ(stock_of(db, "pulled"), 7);
  // 7 is 10 - 3, so the edit's stock replaced the pulled 50 before the queued sale came off.
  EXPECT_EQ(stock_of(db, "edited"), 7);
  EXPECT_EQ(queued_sale_qty(db, "biz-1", "pulled").value(), 3);
  // A negative quantity is accepted as a success that changes nothing, rather than adding 4.
  ASSERT_TRUE(lower_tracked_stock(db, "biz-1", "pulled", -4));
  EXPECT_EQ(stock_of(db, "pulled"), 7);

  // A queued sale that names another business's product leaves it alone.
  exec_ok(db,
          "INSERT INTO products (id, business_id, name, currency, track_stock, available_qty)"
          " VALUES ('theirs', 'biz-2', 'Theirs', '', 1, 10)");
  // The biz-2 product is inserted after the pull above because a pull would have removed it, so
  // the deduction is called directly below.
  test::queue_row(db, queued(sale_of("theirs", 2)));
  {
    auto tx = Transaction::write(db);  // as the pull takes them off: in its transaction
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(deduct_queued_sales(db, "biz-1"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(stock_of(db, "theirs"), 10);
}

TEST(ApplyPull, StockStaysAnIntegerAtTheEndsOfThe64BitRange) {
  Db db = migrated_memory_db();
  test::queue_row(db, queued(sale_of("low", 5)));
  test::queue_row(db, queued(sale_of("low", kMax)));
  test::queue_row(db, queued(sale_of("high", -5)));  // lowers no stock, so it raises none
  test::queue_row(db, queued(sale_of("high", kMin)));
  // low starts at kMin + 2, so taking off 5 already passes the lower end; high starts at kMax - 1,
  // where adding 5 would pass the upper one.
  apply_ok(db, catalog(R"([{"id":"low","track_stock":true,"available_qty":-9223372036854775806},)"
                       R"({"id":"high","track_stock":true,"available_qty":9223372036854775806}])"));
  // SQLite turns an overflowing integer result into a REAL, so the column's type is checked as
  // well as its value.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM products WHERE typeof(available_qty) = 'integer'"), 2);
  EXPECT_EQ(stock_of(db, "low"), kMin);
  EXPECT_EQ(stock_of(db, "high"), kMax - 1);
  // The till can still read every product.
  auto listed = list_products(db, "biz-1");
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  EXPECT_EQ(listed->size(), 2u);
  // 5 + kMax does not fit in 64 bits; the sum stops at kMax.
  EXPECT_EQ(queued_sale_qty(db, "biz-1", "low").value(), kMax);
  EXPECT_EQ(queued_sale_qty(db, "biz-1", "high").value(), 0);
}

TEST(ApplyPull, AStoreFailureMidwayLeavesEverythingAsItWas) {
  Db db = migrated_memory_db();
  // Gives the mirror another business's row to lose, so a missing rollback would be visible.
  apply_ok(db, catalog(R"([{"id":"keep"}])"), "biz-2", "2026-02-01T00:00:00.000Z");
  test::queue_row(db, queued(sale_of("p1", 1)));
  const std::string before = mirror(db);
  // A payload that is not text stops the pull at its reading of the queued sales.
  exec_ok(db, "UPDATE outbox SET payload_json = x'7b7d'");
  auto applied = apply_pull(db, "biz-1", catalog(R"([{"id":"p1","track_stock":true}])"), kPulledAt);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(mirror(db), before);
  // The unreadable payload is an error here too, not a quantity of 0, unlike the malformed JSON
  // text that is passed over.
  EXPECT_FALSE(queued_sale_qty(db, "biz-1", "p1").has_value());
}

}  // namespace
}  // namespace qzt
