// What a pull writes: only the rows that differ from the mirror, so that a
// pull bringing what the mirror holds writes nothing of it, while the mirror
// it leaves is the same as if every table had been emptied and refilled.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "catalog/mirror_writes.h"
#include "catalog/pull.h"
#include "catalog/queued_sales.h"
#include "db/meta.h"
#include "support/db_helpers.h"
#include "support/migrated_store.h"

namespace qzt {
namespace {

using nlohmann::json;
using test::exec_ok;
using test::lines_of;
using test::migrated_memory_db;
using test::text_of;

constexpr char kFirstAt[] = "2026-03-01T08:00:00.000Z";
constexpr char kSecondAt[] = "2026-03-01T08:05:00.000Z";

PulledCatalog catalog(const char* products, const char* locations = "[]",
                      const char* customers = "[]") {
  return pulled_from_records(json::parse(products).get<std::vector<json>>(),
                             json::parse(locations).get<std::vector<json>>(),
                             json::parse(customers).get<std::vector<json>>());
}

void apply_ok(Db& db, const PulledCatalog& pulled, const char* at, const char* business = "biz-1") {
  auto applied = apply_pull(db, business, pulled, at);
  ASSERT_TRUE(applied.has_value()) << applied.error().message;
}

void queue_sale(Db& db, const char* product_id, int64_t qty, const char* status = "queued") {
  static int n = 0;
  auto insert = db.prepare(
      "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, status,"
      " created_at) VALUES (?1, 'biz-1', 'pos_sale', 'POST', '/pos/sales', ?2, ?3, 't')");
  ASSERT_TRUE(insert.has_value());
  const std::string payload = json{{"lines", {{{"product_id", product_id}, {"qty", qty}}}}}.dump();
  ASSERT_TRUE(insert->bind(1, "dsk-w" + std::to_string(++n)).bind(2, payload).bind(3, status).run());
}

int64_t total_changes(Db& db) { return sqlite3_total_changes64(db.handle()); }

// Every column of every row of the mirror's tables with its storage class,
// and the two meta keys.
std::vector<std::string> whole_mirror(Db& db) {
  std::vector<std::string> out;
  for (const char* sql :
       {"SELECT 'p ' || quote(id) || quote(business_id) || quote(name) || quote(category) ||"
        " quote(price_minor) || quote(currency) || quote(sku) || quote(barcode) ||"
        " quote(unit_label) || quote(track_stock) || quote(available_qty) ||"
        " quote(image_thumb_url) || quote(is_active) || quote(raw_json) || quote(unit) ||"
        " quote(unit_scale) FROM products ORDER BY id",
        "SELECT 'm ' || quote(id) || quote(business_id) || quote(type) || quote(label) ||"
        " quote(currency) || quote(balance_minor) || quote(branch_id) || quote(sort_order)"
        " FROM money_locations ORDER BY id",
        "SELECT 'c ' || quote(id) || quote(business_id) || quote(name) || quote(phone) ||"
        " quote(credit_balance_minor) || quote(credit_limit_minor) FROM customers ORDER BY id",
        "SELECT key || '=' || quote(value) FROM meta WHERE key IN ('catalog_business_id',"
        " 'last_pull_at') OR key LIKE 'id_map:%' ORDER BY key"}) {
    for (std::string& line : lines_of(db, sql)) out.push_back(std::move(line));
  }
  return out;
}

const PulledCatalog kShop = catalog(
    R"([{"id":"tea","name":"Tea","price_minor":1500,"track_stock":true,"available_qty":10},)"
    R"({"id":"bun","name":"Bun","price_minor":500,"category_label":"Bakery"},)"
    R"({"id":"jam","name":"Jam","track_stock":true,"location_stocks":[{"qty":5,"reserved_qty":1}]}])",
    R"([{"id":"cash","type":"cash","label":"Drawer","currency":"UGX"},)"
    R"({"id":"owed","type":"receivable"},{"id":"bank","type":"bank","branch_id":"b1"}])",
    R"([{"id":"ann","name":"Ann","credit_limit_minor":9000},{"id":"bo","name":"Bo"}])");

TEST(PullWrites, APullThatBringsWhatTheMirrorHoldsWritesOnlyItsTime) {
  struct Case {
    const char* name;
    void (*between)(Db&);  // what happens to the store between the two pulls
  };
  const Case cases[] = {
      {"nothing", [](Db&) {}},
      {"queued sales of tracked and untracked products",
       [](Db& db) {
         queue_sale(db, "tea", 3);
         queue_sale(db, "bun", 2);
         queue_sale(db, "jam", 1);
         queue_sale(db, "gone", 1);
         // A charge lowers the mirror's stock as it queues the sale.
         ASSERT_TRUE(lower_tracked_stock(db, "biz-1", "tea", 3));
         ASSERT_TRUE(lower_tracked_stock(db, "biz-1", "jam", 1));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db db = migrated_memory_db();
    c.between(db);  // sales queued before the first pull are taken off by it
    apply_ok(db, kShop, kFirstAt);
    c.between(db);
    const std::vector<std::string> before = whole_mirror(db);
    const int64_t changes = total_changes(db);
    apply_ok(db, kShop, kSecondAt);
    EXPECT_EQ(total_changes(db) - changes, 1);  // last_pull_at
    std::vector<std::string> expected = before;
    expected.back() = "last_pull_at='2026-03-01T08:05:00.000Z'";
    EXPECT_EQ(whole_mirror(db), expected);
  }
}

// The mirror a pull leaves does not depend on the mirror it found: each case
// pulls onto a store whose mirror was made otherwise, and onto one whose
// mirror is empty, with the same outbox and offline edits.
TEST(PullWrites, TheMirrorIsTheSameWhateverItHeldBefore) {
  struct Case {
    const char* name;
    const char* mirror_sql;  // the mirror found, beside a first pull of kShop
    const char* state_sql;   // outbox and offline edits, in both stores
  };
  const Case cases[] = {
      {"the same catalog", "", ""},
      {"prices, names and stock changed",
       "UPDATE products SET price_minor = 1, name = 'Old', available_qty = 99;"
       " UPDATE customers SET name = 'Old', credit_limit_minor = NULL;"
       " UPDATE money_locations SET sort_order = 7, label = 'Old'",
       ""},
      {"rows the pull no longer brings, another business's among them",
       "INSERT INTO products (id, business_id, name, currency) VALUES ('old', 'biz-1', 'Old', ''),"
       " ('other', 'biz-2', 'Other', '');"
       " INSERT INTO customers (id, business_id, name) VALUES ('cy', 'biz-2', 'Cy');"
       " INSERT INTO money_locations (id, business_id, type, label, currency)"
       " VALUES ('safe', 'biz-1', 'cash', 'Safe', 'UGX')",
       ""},
      {"a pulled id held by another business", "UPDATE products SET business_id = 'biz-2'", ""},
      {"values of another storage class and a missing record text",
       "UPDATE products SET price_minor = x'00', track_stock = 'yes', raw_json = NULL;"
       " UPDATE customers SET credit_limit_minor = 'none', phone = ''",
       ""},
      {"an id that is not text",
       "INSERT INTO products (id, business_id, name, currency) VALUES (7, 'biz-1', 'Seven', '')",
       ""},
      {"the pull's rows missing", "DELETE FROM products; DELETE FROM customers", ""},
      {"queued sales, one retried after a refusal and one the charge lowered",
       "UPDATE products SET available_qty = available_qty - 2 WHERE id = 'tea'",
       "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, status,"
       " created_at) VALUES"
       " ('r1', 'biz-1', 'pos_sale', 'POST', '/pos/sales', '{\"lines\":[{\"product_id\":\"tea\","
       "\"qty\":2},{\"product_id\":\"jam\",\"qty\":1},{\"product_id\":\"bun\",\"qty\":4}]}',"
       " 'queued', 't'),"
       " ('r2', 'biz-1', 'pos_sale', 'POST', '/pos/sales', '{\"lines\":[{\"product_id\":\"tea\","
       "\"qty\":1}]}', 'queued', 't')"},
      {"offline edits of pulled and provisional products and customers",
       "UPDATE products SET price_minor = 1 WHERE id = 'bun'",
       "INSERT INTO local_overrides VALUES"
       " ('biz-1', 'product', 'tea', 'upsert', '{\"id\":\"tea\",\"name\":\"Chai\","
       "\"track_stock\":true,\"available_qty\":4}', '1'),"
       " ('biz-1', 'product', 'jam', 'delete', NULL, '2'),"
       " ('biz-1', 'product', 'local-prod-1', 'upsert', '{\"id\":\"local-prod-1\","
       "\"track_stock\":true,\"available_qty\":3}', '3'),"
       " ('biz-1', 'product', 'bun', 'upsert', '{not json', '4'),"
       " ('biz-1', 'customer', 'bo', 'delete', NULL, '5'),"
       " ('biz-1', 'customer', 'ann', 'upsert', '{\"id\":\"ann\",\"is_active\":false}', '6'),"
       " ('biz-1', 'customer', 'local-cust-1', 'upsert', '{\"id\":\"local-cust-1\"}', '7');"
       " INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, status,"
       " created_at) VALUES"
       " ('r3', 'biz-1', 'pos_sale', 'POST', '/pos/sales', '{\"lines\":[{\"product_id\":\"tea\","
       "\"qty\":1},{\"product_id\":\"local-prod-1\",\"qty\":2},{\"product_id\":\"jam\","
       "\"qty\":1}]}', 'queued', 't')"},
  };
  const PulledCatalog second = catalog(
      R"([{"id":"tea","name":"Tea","price_minor":1600,"track_stock":true,"available_qty":12},)"
      R"({"id":"jam","name":"Jam","track_stock":true,"available_qty":2},)"
      R"({"id":"bun","name":"Bun","price_minor":500,"category_label":"Bakery"},)"
      R"({"id":"local-prod-9","name":"Made on the server"}])",
      R"([{"id":"bank","type":"bank"},{"id":"cash","type":"cash","label":"Till"}])",
      R"([{"id":"ann","name":"Ann B"},{"id":"bo","name":"Bo"},{"id":"di","is_active":false}])");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db found = migrated_memory_db();
    apply_ok(found, kShop, kFirstAt);
    exec_ok(found, c.mirror_sql);
    exec_ok(found, c.state_sql);
    Db empty = migrated_memory_db();
    exec_ok(empty, c.state_sql);
    for (const PulledCatalog* pulled : {&kShop, &second}) {
      apply_ok(found, *pulled, kSecondAt);
      apply_ok(empty, *pulled, kSecondAt);
      EXPECT_EQ(whole_mirror(found), whole_mirror(empty));
    }
  }
}

// Read in steps, with the till selling between them: the mirror still ends
// as a pull onto an empty mirror of the same store would leave it.
TEST(PullWrites, SalesBetweenTheStepsOfThePullAreCountedOnce) {
  json products = json::array();
  for (int i = 0; i < 200; ++i) {
    products.push_back({{"id", "p" + std::to_string(i)},
                        {"track_stock", i % 4 != 0},
                        {"available_qty", 1000},
                        {"price_minor", i}});
  }
  const PulledCatalog pulled = pulled_from_records(products.get<std::vector<json>>());
  const SharedDb shared(migrated_memory_db());
  apply_ok(*shared.lock(), pulled, kFirstAt);
  auto rows = prepare_pull("biz-1", pulled);
  ASSERT_TRUE(rows.has_value());
  // Every fifth price changes, so the pull writes those rows too.
  for (int i = 0; i < 200; i += 5) products[static_cast<size_t>(i)]["price_minor"] = -i;
  auto changed = prepare_pull("biz-1", pulled_from_records(products.get<std::vector<json>>()));
  ASSERT_TRUE(changed.has_value());

  std::thread till([&] {
    for (int n = 0; n < 300; ++n) {
      auto db = shared.lock();
      auto tx = Transaction::write(*db);
      ASSERT_TRUE(tx.has_value());
      const std::string id = "p" + std::to_string((n * 37) % 200);
      queue_sale(*db, id.c_str(), 1 + n % 3);
      ASSERT_TRUE(lower_tracked_stock(*db, "biz-1", id, 1 + n % 3));
      ASSERT_TRUE(tx->commit());
    }
  });
  for (int pass = 0; pass < 6; ++pass) {
    auto applied = apply_pull(shared, pass % 2 == 0 ? *rows : *changed, kSecondAt, 7);
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
  }
  till.join();

  Db empty = migrated_memory_db();
  {
    auto db = shared.lock();
    auto outbox = lines_of(*db, "SELECT payload_json FROM outbox ORDER BY id");
    for (size_t i = 0; i < outbox.size(); ++i) {
      auto insert = empty.prepare(
          "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json,"
          " created_at) VALUES (?1, 'biz-1', 'pos_sale', 'POST', '/pos/sales', ?2, 't')");
      ASSERT_TRUE(insert.has_value());
      ASSERT_TRUE(insert->bind(1, "c" + std::to_string(i)).bind(2, outbox[i]).run());
    }
  }
  ASSERT_TRUE(apply_pull(empty, *changed, kSecondAt).has_value());
  EXPECT_EQ(whole_mirror(*shared.lock()), whole_mirror(empty));
}

// A pull that fails, before or after its rows are written, leaves the store
// as it found it.
TEST(PullWrites, AFailedPullLeavesNothingOfItself) {
  struct Case {
    const char* name;
    PulledCatalog pulled;
    const char* refusal_sql;  // makes a statement of the pull fail
    const char* error;
  };
  const Case cases[] = {
      {"a repeated product id",
       catalog(R"([{"id":"tea"},{"id":"new"},{"id":"tea","name":"Again"}])"), "",
       "local database: UNIQUE constraint failed: products.id"},
      {"a repeated customer id among the active ones",
       catalog("[]", "[]", R"([{"id":"ann"},{"id":"ann","is_active":false},{"id":"ann"}])"), "",
       "local database: UNIQUE constraint failed: customers.id"},
      {"the last write refused after every row was written",
       catalog(R"([{"id":"new","name":"New"}])", R"([{"id":"safe"}])", R"([{"id":"cy"}])"),
       "CREATE TRIGGER refuse BEFORE UPDATE ON meta WHEN NEW.key = 'last_pull_at'"
       " BEGIN SELECT RAISE(ABORT, 'refused'); END",
       "local database: refused"},
      {"a stale row's delete refused", catalog(R"([{"id":"tea","name":"Tea"}])"),
       "CREATE TRIGGER refuse BEFORE DELETE ON products WHEN OLD.id = 'jam'"
       " BEGIN SELECT RAISE(ABORT, 'refused'); END",
       "local database: refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db db = migrated_memory_db();
    queue_sale(db, "tea", 1);
    apply_ok(db, kShop, kFirstAt);
    exec_ok(db, c.refusal_sql);
    const std::vector<std::string> before = whole_mirror(db);
    auto applied = apply_pull(db, "biz-2", c.pulled, kSecondAt);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(db_error_text(applied.error()), c.error);
    EXPECT_EQ(whole_mirror(db), before);
    EXPECT_EQ(text_of(db, "SELECT value FROM meta WHERE key = 'catalog_business_id'"), "biz-1");
  }
}

}  // namespace
}  // namespace qzt
