// Offline edits laid over every pull until the interface's queue is drained.
#include "local_cache/overrides.h"

#include <gtest/gtest.h>

#include <string>

#include "catalog/pull.h"
#include "catalog/queries.h"
#include "local_cache/offline_edits.h"
#include "local_cache/store_rows.h"
#include "support/migrated_store.h"

namespace qzt {
namespace {

using nlohmann::json;
using test::customers_text;
using test::exec_ok;
using test::kAt;
using test::meta_value;
using test::migrated_memory_db;
using test::overrides_text;
using test::products_text;

// What the server answers: Tea at 1000 with 10 in stock, and customer Ann.
PulledCatalog server_catalog() {
  return pulled_from_records(
      {json::parse(R"({"id":"p1","name":"Tea","price_minor":1000,"track_stock":true,)"
                   R"("available_qty":10})")},
      {}, {json::parse(R"({"id":"c1","name":"Ann"})")});
}

// A failed pull is reported here, but the assertion ends only this helper and the test goes on.
// Tests that expect a failure therefore call apply_pull themselves.
void pull(Db& db, const char* at = "2026-03-02T00:00:00.000Z") {
  auto applied = apply_pull(db, "biz-1", server_catalog(), at);
  ASSERT_TRUE(applied.has_value()) << applied.error().message;
}

void ok(const DbResult<>& result) { ASSERT_TRUE(result.has_value()) << result.error().message; }

// Each pull writes the server's price of 1000 and the replay then puts the offline 900 back. The
// drain removes the override but not the queued sale, so the last pull brings the price back to
// 1000 while the stock stays at 10 - 2 = 8.
TEST(Overrides, AnOfflineChangeSurvivesEveryPullUntilTheDrain) {
  Db db = migrated_memory_db();
  pull(db);
  ok(apply_product_change(db, "biz-1",
                          json::parse(R"({"id":"p1","name":"Tea","price_minor":900,)"
                                      R"("track_stock":true,"available_qty":10})"),
                          true, kAt));
  test::queue_row(db, test::sale_entry("p1", 2));
  // The second round shows that the queued sale is taken from the server's stock afresh: taking it
  // from the mirror's own 8 would give 6.
  for (int i = 0; i < 2; ++i) {
    pull(db);
    // The offline price, and the stock less the queued sale once.
    EXPECT_EQ(products_text(db), "p1@biz-1 Tea price=900 qty=8 active=1");
  }
  ok(drop_synced_overrides(db, "biz-1"));
  pull(db);
  EXPECT_EQ(products_text(db), "p1@biz-1 Tea price=1000 qty=8 active=1");
}

// The pull brings the product in as active and the replay deactivates it again, which is why the
// row shows the server's price and stock with active=0.
TEST(Overrides, AnOfflineDeleteHidesTheProductAgainAfterEachPull) {
  Db db = migrated_memory_db();
  pull(db);
  ok(delete_product_local(db, "biz-1", "p1", true, kAt));
  for (int i = 0; i < 2; ++i) {
    pull(db);
    EXPECT_EQ(products_text(db), "p1@biz-1 Tea price=1000 qty=10 active=0");
    auto offered = product_by_id(db, "biz-1", "p1");
    ASSERT_TRUE(offered.has_value());
    // A hidden product is an empty answer and not an error: the query succeeds and holds no
    // product.
    EXPECT_FALSE(offered->has_value());
  }
  // Dropping the override does not touch the product's row, so it takes the next pull to make the
  // product active again.
  ok(drop_synced_overrides(db, "biz-1"));
  pull(db);
  EXPECT_EQ(products_text(db), "p1@biz-1 Tea price=1000 qty=10 active=1");
}

// The server's answer holds neither of the two provisional records, so their overrides are the
// only source a replay has for them. The override of c1 has a server id: the first drain drops it,
// and the pull that follows turns Ann B back into Ann.
TEST(Overrides, AProvisionalRecordOutlivesEveryDrainUntilItsRemap) {
  Db db = migrated_memory_db();
  ok(apply_product_change(db, "biz-1", json{{"id", "local-prod-1"}, {"name", "Scones"}}, true,
                          kAt));
  ok(apply_customer_change(db, "biz-1", json{{"id", "local-cust-2"}, {"name", "Bo"}}, true, kAt));
  ok(apply_customer_change(db, "biz-1", json{{"id", "c1"}, {"name", "Ann B"}}, true, kAt));
  // The drain comes before the pull, so the pull has only the overrides that the drain left to
  // work with. The second round shows that a repeated drain spares them too.
  for (int i = 0; i < 2; ++i) {
    ok(drop_synced_overrides(db, "biz-1"));
    pull(db);
    EXPECT_EQ(products_text(db),
              "local-prod-1@biz-1 Scones price=0 qty=0 active=1 | p1@biz-1 Tea price=1000 qty=10"
              " active=1");
    EXPECT_EQ(customers_text(db), "c1@biz-1 Ann | local-cust-2@biz-1 Bo");
  }
}

// Only ids that begin "local-" byte for byte are provisional, as the list of
// the interface and the push take them: an id in capitals, or one that only
// holds "local-" further on, is a server's id whose override the drain drops.
TEST(Overrides, TheDrainKeepsExactlyTheOverridesOfProvisionalIds) {
  // The bare prefix with nothing after it still counts as provisional. The ids in capitals matter
  // because SQLite's LIKE ignores ASCII case by default, so a plain LIKE 'local-%' would wrongly
  // keep them.
  struct Case {
    const char* id;
    bool kept;
  } cases[] = {
      {"local-cust-2", true},  {"local-", true},        {"LOCAL-cust-2", false},
      {"Local-cust-2", false}, {"x-local-cust", false}, {"local_cust", false},
  };
  for (const auto& c : cases) {
    Db db = migrated_memory_db();
    ok(apply_customer_change(db, "biz-1", json{{"id", c.id}, {"name", "Bo"}}, true, kAt));
    ok(drop_synced_overrides(db, "biz-1"));
    // One override goes into a new database for each id, so the count is 1 when it was kept and 0
    // when it was dropped.
    EXPECT_EQ(test::scalar(db, "SELECT count(*) FROM local_overrides"), c.kept ? 1 : 0) << c.id;
  }
}

// The record itself says which product is written: the row keyed p1-old holds id p1, so both rows
// write p1 and time 3 beats time 1. In key order p1-old would come last and leave Early. Rows with
// a NULL record, broken JSON, or a kind or operation in another case are passed over without
// failing the pull.
TEST(Overrides, TheReplayAppliesEachRowByItsKindAndOpInTimeOrder) {
  Db db = migrated_memory_db();
  exec_ok(db,
          "INSERT INTO local_overrides VALUES"
          // The later upsert of p1 wins over the earlier one, whatever the key order.
          " ('biz-1', 'product', 'p1', 'upsert', '{\"id\":\"p1\",\"name\":\"Late\"}', '3'),"
          " ('biz-1', 'product', 'p1-old', 'upsert', '{\"id\":\"p1\",\"name\":\"Early\"}', '1'),"
          " ('biz-1', 'product', 'p2', 'upsert', NULL, '2'),"
          " ('biz-1', 'product', 'p3', 'upsert', '{not json', '2'),"
          " ('biz-1', 'product', 'p4', 'Delete', NULL, '2'),"
          " ('biz-1', 'Product', 'p5', 'upsert', '{\"id\":\"p5\"}', '2'),"
          " ('biz-1', 'product', 'p6', 'upsert', '{\"id\":\"p6\",\"category\":\"Buns\"}', '2'),"
          " ('biz-1', 'customer', 'c1', 'upsert', '{\"id\":\"c1\",\"is_active\":false}', '2'),"
          " ('biz-1', 'customer', 'c2', 'delete', NULL, '2'),"
          " ('biz-1', 'customer', 'c9', 'upsert', '{\"id\":\"c9\",\"name\":\"Cy\"}', '2'),"
          " ('biz-2', 'product', 'p4', 'delete', NULL, '9')");
  const PulledCatalog catalog = pulled_from_records(
      {json{{"id", "p1"}, {"name", "Tea"}}, json{{"id", "p4"}, {"name", "Jam"}}}, {},
      {json{{"id", "c1"}, {"name", "Ann"}}, json{{"id", "c2"}, {"name", "Bo"}}});
  ok(apply_pull(db, "biz-1", catalog, kAt));
  // Jam stays active because neither the misspelt Delete nor the delete of biz-2 applies to it.
  // The rows for p2, p3 and p5 leave no product.
  EXPECT_EQ(products_text(db),
            "p1@biz-1 Late price=0 qty=0 active=1 | p4@biz-1 Jam price=0 qty=0 active=1 |"
            " p6@biz-1 Unnamed price=0 qty=0 active=1");
  // Written as a single record: "category" counts.
  EXPECT_EQ(test::text_of(db, "SELECT category FROM products WHERE id = 'p6'"), "Buns");
  // Ann is removed by her inactive record and Bo by the delete, while c9, which the server did not
  // send, is added.
  EXPECT_EQ(customers_text(db), "c9@biz-1 Cy");
  // Another business's overrides are neither replayed nor dropped.
  ok(drop_synced_overrides(db, "biz-1"));
  // The drain drops the rows the replay passed over as well: it goes by business and id, not by
  // whether a row could be applied.
  EXPECT_EQ(overrides_text(db), "biz-2:product/p4 delete ~");
}

TEST(Overrides, AFailingReplayRollsThePullBack) {
  Db db = migrated_memory_db();
  pull(db, "2026-03-01T00:00:00.000Z");
  // This name marks the state before the second pull. The server's list would turn it back into
  // Tea, so finding it afterwards proves that the product writes were undone too.
  exec_ok(db, "UPDATE products SET name = 'Before'");
  exec_ok(db,
          "INSERT INTO local_overrides VALUES"
          " ('biz-1', 'customer', 'c7', 'upsert', '{\"id\":\"c7\"}', '1')");
  // The trigger refuses c7 alone, which only the override brings in. Ann from the server's list
  // still goes in, so the failure comes from the replay.
  exec_ok(db,
          "CREATE TRIGGER refuse BEFORE INSERT ON customers WHEN NEW.id = 'c7'"
          " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto applied = apply_pull(db, "biz-1", server_catalog(), "2026-03-02T00:00:00.000Z");
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(db_error_text(applied.error()), "local database: refused");
  EXPECT_EQ(products_text(db), "p1@biz-1 Before price=1000 qty=10 active=1");
  // The time of the last pull is part of the same transaction, so a pull that was rolled back does
  // not count as done.
  EXPECT_EQ(meta_value(db, "last_pull_at"), "2026-03-01T00:00:00.000Z");

  // So does a row that cannot be decoded.
  exec_ok(db, "DROP TRIGGER refuse");
  // SQLite does not convert a blob when it stores one in a text column, so the replay meets the
  // wrong storage class. Unlike broken JSON, which is passed over, this fails the whole pull.
  exec_ok(db, "UPDATE local_overrides SET op = x'7570'");  // a blob, not text
  EXPECT_FALSE(apply_pull(db, "biz-1", server_catalog(), "2026-03-02T00:00:00.000Z").has_value());
  EXPECT_EQ(meta_value(db, "last_pull_at"), "2026-03-01T00:00:00.000Z");
}

}  // namespace
}  // namespace qzt
