// Product and customer writes of the interface in the mirror: the stock
// corrected for queued till sales, overrides kept offline and cleared online.
#include "local_cache/offline_edits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "local_cache/store_rows.h"
#include "support/migrated_store.h"

namespace qzt {
namespace {

using nlohmann::json;
using test::customers_text;
using test::kAt;
using test::meta_value;
using test::migrated_memory_db;
using test::overrides_text;
using test::products_text;

// A fatal assertion inside a helper returns from the helper alone, so after a failure here the
// calling test still runs its next statement.
void ok(const DbResult<>& result) { ASSERT_TRUE(result.has_value()) << result.error().message; }

// The mirror holds the server's stock less what this till has sold but not yet sent. The two sales
// still queued take 3 + 4 = 7 from a tracked product. Were the failed 50 and the synced 60 counted
// as well, 10 would become -107 instead of 3.
TEST(ProductChange, TrackedStockCountsTheQueuedTillSales) {
  struct Case {
    const char* record;
    const char* expected;
  };
  // With 7 queued, 10 becomes 3, while an untracked product keeps its 10. Without available_qty
  // the stock comes from the locations, 5 - 1 reserved = 4, and 4 - 7 gives -3, so negative stock
  // is kept and not raised to zero. The last record lies one above the 64-bit minimum, so taking
  // off 7 stops at that minimum.
  const Case cases[] = {
      {R"({"id":"p1","track_stock":true,"available_qty":10})", "qty=3"},
      {R"({"id":"p1","track_stock":false,"available_qty":10})", "qty=10"},
      {R"({"id":"p1","track_stock":true,"location_stocks":[{"qty":5,"reserved_qty":1}]})",
       "qty=-3"},
      // Held to the 64-bit range rather than turning into a REAL.
      {R"({"id":"p1","track_stock":true,"available_qty":-9223372036854775807})",
       "qty=-9223372036854775808"},
  };
  for (const auto& c : cases) {
    Db db = migrated_memory_db();
    test::queue_row(db, test::sale_entry("p1", 3));
    test::queue_row(db, test::sale_entry("p1", 4));
    test::queue_row(db, test::sale_entry("p1", 50, "failed"));  // refused: never in the stock
    test::queue_row(db, test::sale_entry("p1", 60, "synced"));  // the server has it
    ok(apply_product_change(db, "biz-1", json::parse(c.record), false, kAt));
    EXPECT_NE(products_text(db).find(c.expected), std::string::npos)
        << c.record << ": " << products_text(db);
  }
}

TEST(ProductChange, WritesTheRecordAndTheBusinessAndKeepsOrClearsTheOverride) {
  Db db = migrated_memory_db();
  // The keys are out of order on purpose, in the nested object too. nlohmann::json holds object
  // keys sorted, so the override and raw_json both come out in one fixed order, whatever order the
  // interface sent.
  const json record =
      json::parse(R"({"name":"Tea","id":"p1","category":"Drinks","x":{"b":1,"a":2}})");
  ok(apply_product_change(db, "biz-1", record, true, kAt));
  EXPECT_EQ(
      overrides_text(db),
      R"(biz-1:product/p1 upsert {"category":"Drinks","id":"p1","name":"Tea","x":{"a":2,"b":1}})");
  EXPECT_EQ(test::text_of(db, "SELECT category || ' ' || raw_json FROM products"),
            R"(Drinks {"category":"Drinks","id":"p1","name":"Tea","x":{"a":2,"b":1}})");
  // Applying a product change also names its business as the owner of the catalog.
  EXPECT_EQ(meta_value(db, "catalog_business_id"), "biz-1");
  EXPECT_EQ(test::text_of(db, "SELECT updated_at FROM local_overrides"), kAt);

  // A later offline delete takes the same row; the online change clears it.
  ok(delete_product_local(db, "biz-1", "p1", true, "2026-03-02T00:00:00.000Z"));
  // The delete replaces the upsert under the same key, so one override is left, and it carries no
  // record: the dump prints NULL as ~.
  EXPECT_EQ(overrides_text(db), "biz-1:product/p1 delete ~");
  // Deleting a product keeps its row with its name and price and only turns active to 0.
  EXPECT_EQ(products_text(db), "p1@biz-1 Tea price=0 qty=0 active=0");
  ok(apply_product_change(db, "biz-1", record, false, kAt));
  EXPECT_EQ(overrides_text(db), "");
  // The online change makes the deleted product active again, besides removing its override.
  EXPECT_EQ(products_text(db), "p1@biz-1 Tea price=0 qty=0 active=1");
  // An online delete still deactivates the row, but leaves no override behind.
  ok(delete_product_local(db, "biz-1", "p1", false, kAt));
  EXPECT_EQ(overrides_text(db), "");
  EXPECT_EQ(products_text(db), "p1@biz-1 Tea price=0 qty=0 active=0");
}

// The product belongs to biz-2 and the delete comes from biz-1. The row stays active because the
// delete matches on the business as well as the id, yet the override is still recorded under
// biz-1. A delete does not write catalog_business_id, so it stays at the biz-2 set by the change
// before it.
TEST(ProductDelete, TouchesOnlyTheBusinesssRowAndNotTheCatalogBusiness) {
  Db db = migrated_memory_db();
  ok(apply_product_change(db, "biz-2", json{{"id", "p2"}}, false, kAt));
  ok(delete_product_local(db, "biz-1", "p2", true, kAt));
  EXPECT_EQ(products_text(db), "p2@biz-2 Unnamed price=0 qty=0 active=1");
  EXPECT_EQ(overrides_text(db), "biz-1:product/p2 delete ~");
  EXPECT_EQ(meta_value(db, "catalog_business_id"), "biz-2");
}

// Unlike a product, a deleted or inactive customer loses its row altogether, so no inactive
// customer is left in the mirror.
TEST(CustomerChange, WritesOrRemovesTheCustomerAndKeepsOrClearsTheOverride) {
  Db db = migrated_memory_db();
  ok(apply_customer_change(db, "biz-1", json{{"id", "c1"}, {"name", "Ann"}}, true, kAt));
  EXPECT_EQ(customers_text(db), "c1@biz-1 Ann");
  EXPECT_EQ(overrides_text(db), R"(biz-1:customer/c1 upsert {"id":"c1","name":"Ann"})");
  EXPECT_EQ(meta_value(db, "catalog_business_id"), "biz-1");

  // A record marked inactive removes the customer; offline, it is kept as it came.
  ok(apply_customer_change(db, "biz-1", json{{"id", "c1"}, {"is_active", false}}, true, kAt));
  EXPECT_EQ(customers_text(db), "");
  // The operation stays upsert although the customer's row is gone: a replay has to read is_active
  // from the record to remove the customer again.
  EXPECT_EQ(overrides_text(db), R"(biz-1:customer/c1 upsert {"id":"c1","is_active":false})");

  ok(apply_customer_change(db, "biz-1", json{{"id", "c1"}, {"name", "Ann B"}}, false, kAt));
  EXPECT_EQ(customers_text(db), "c1@biz-1 Ann B");
  EXPECT_EQ(overrides_text(db), "");

  ok(delete_customer_local(db, "biz-1", "c1", true, kAt));
  EXPECT_EQ(customers_text(db), "");
  EXPECT_EQ(overrides_text(db), "biz-1:customer/c1 delete ~");
  // The row is already gone by now. Deleting a customer that is not there still succeeds, and the
  // online delete clears the override all the same.
  ok(delete_customer_local(db, "biz-1", "c1", false, kAt));
  EXPECT_EQ(overrides_text(db), "");
}

// The kind is part of an override's key, so the customer's delete does not replace the product's
// upsert of the same id, and clearing one leaves the other.
TEST(CustomerChange, AProductAndACustomerOfOneIdHaveAnOverrideEach) {
  Db db = migrated_memory_db();
  ok(apply_product_change(db, "biz-1", json{{"id", "x"}}, true, kAt));
  ok(delete_customer_local(db, "biz-1", "x", true, kAt));
  EXPECT_EQ(overrides_text(db), R"(biz-1:customer/x delete ~ | biz-1:product/x upsert {"id":"x"})");
  ok(apply_customer_change(db, "biz-1", json{{"id", "x"}}, false, kAt));
  EXPECT_EQ(overrides_text(db), R"(biz-1:product/x upsert {"id":"x"})");
}

}  // namespace
}  // namespace qzt
