// What a pull writes: only the rows that differ from the mirror, so that a
// pull bringing what the mirror holds writes nothing of it, while the mirror
// it leaves is the same as if every table had been emptied and refilled,
// whether its rows are written in place or through staging, and whatever
// the till does between its steps.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "catalog/apply_pull.h"
#include "catalog/mirror_writes.h"
#include "catalog/pull.h"
#include "catalog/pull_staging.h"
#include "catalog/queries.h"
#include "catalog/queued_sales.h"
#include "db/meta.h"
#include "support/db_helpers.h"
#include "support/migrated_store.h"
#include "support/owned_rows.h"
#include "support/table_declarations.h"
#include "till/charge.h"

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

// A queued till sale of biz-1 under the reference given.
test::OutboxEntry sale_row(const char* ref, const std::string& payload_json) {
  test::OutboxEntry entry = test::entry_of("/pos/sales", payload_json);
  entry.client_ref = ref;
  return entry;
}

// A queued till sale of biz-1 of one line.
void queue_sale(Db& db, const char* product_id, int64_t qty) {
  test::queue_row(db, test::sale_entry(product_id, qty));
}

int64_t total_changes(Db& db) { return sqlite3_total_changes64(db.handle()); }

// A shared store's pull in steps of a few rows without pauses: one that
// writes in place, and one that stages every table it changes.
PullPacing in_place_steps() {
  PullPacing pacing;
  pacing.rows_per_step = 3;
  pacing.staging_step_time = std::chrono::hours(1);  // the same steps on a slow machine
  pacing.pause = std::chrono::milliseconds(0);
  return pacing;
}

PullPacing staged_steps() {
  PullPacing pacing = in_place_steps();
  pacing.rows_written_in_place = 0;
  return pacing;
}

DbResult<> apply_shared(const SharedDb& shared, const PulledCatalog& pulled, const char* at,
                        const PullPacing& pacing, const char* business = "biz-1") {
  auto rows = prepare_pull(business, pulled);
  if (!rows) return std::unexpected(rows.error());
  return apply_pull(shared, *rows, at, pacing);
}

void apply_shared_ok(const SharedDb& shared, const PulledCatalog& pulled, const char* at,
                     const PullPacing& pacing) {
  auto applied = apply_shared(shared, pulled, at, pacing);
  ASSERT_TRUE(applied.has_value()) << applied.error().message;
}

// The store's schema: every table and index with its table and indexed
// columns, and the mirror tables' columns as declared. After a pull it is
// the migrated store's.
std::vector<std::string> schema_of(Db& db) {
  std::vector<std::string> out =
      lines_of(db,
               "SELECT s.type || ' ' || s.name || ' ' || s.tbl_name || ' ' ||"
               " coalesce((SELECT group_concat(name) FROM pragma_index_info(s.name)), '')"
               " FROM sqlite_schema s ORDER BY s.name");
  for (const char* table : {"products", "money_locations", "customers"}) {
    for (const auto& [name, declaration] : test::column_declarations(db, table)) {
      out.push_back(std::string(table) + "." + name + " " + declaration);
    }
  }
  return out;
}

const std::vector<std::string>& migrated_schema() {
  static const std::vector<std::string> schema = [] {
    Db db = migrated_memory_db();
    return schema_of(db);
  }();
  return schema;
}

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
         test::queue_row(db, test::sale_entry("tea", 3));
         test::queue_row(db, test::sale_entry("bun", 2));
         test::queue_row(db, test::sale_entry("jam", 1));
         test::queue_row(db, test::sale_entry("gone", 1));
         // A charge lowers the mirror's stock as it queues the sale.
         ASSERT_TRUE(lower_tracked_stock(db, "biz-1", "tea", 3));
         ASSERT_TRUE(lower_tracked_stock(db, "biz-1", "jam", 1));
       }},
  };
  for (const Case& c : cases) {
    for (const bool shared_store : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (shared_store ? ", shared" : ""));
      const SharedDb shared(migrated_memory_db());
      std::vector<std::string> before;
      int64_t changes = 0;
      {
        auto held = shared.lock();
        c.between(*held);  // sales queued before the first pull are taken off by it
        apply_ok(*held, kShop, kFirstAt);
        c.between(*held);
        before = whole_mirror(*held);
        changes = total_changes(*held);
      }
      if (shared_store) {
        apply_shared_ok(shared, kShop, kSecondAt, PullPacing{});
      } else {
        apply_ok(*shared.lock(), kShop, kSecondAt);
      }
      auto held = shared.lock();
      Db& db = *held;
      EXPECT_EQ(total_changes(db) - changes, 1);  // last_pull_at
      std::vector<std::string> expected = before;
      expected.back() = "last_pull_at='2026-03-01T08:05:00.000Z'";
      EXPECT_EQ(whole_mirror(db), expected);
    }
  }
}

// The mirror a pull leaves does not depend on the mirror it found: each case
// pulls onto a store whose mirror was made otherwise, and onto one whose
// mirror is empty, with the same outbox and offline edits.
TEST(PullWrites, TheMirrorIsTheSameWhateverItHeldBefore) {
  struct Case {
    const char* name;
    const char* mirror_sql;  // the mirror found, beside a first pull of kShop
    // The offline edits, in both stores: one SQL text of its own, run on
    // each, so that the two hold the very same rows.
    const char* edits_sql;
    std::vector<test::OutboxEntry> queued{};  // the outbox, in both stores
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
      {"only the stock of tracked products changed, no sale queued",
       "UPDATE products SET available_qty = available_qty + 5 WHERE id IN ('tea', 'jam')", ""},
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
       "",
       {sale_row("r1", R"({"lines":[{"product_id":"tea","qty":2},{"product_id":"jam","qty":1},)"
                       R"({"product_id":"bun","qty":4}]})"),
        sale_row("r2", test::one_line_payload("tea", 1))}},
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
       " ('biz-1', 'customer', 'local-cust-1', 'upsert', '{\"id\":\"local-cust-1\"}', '7')",
       {sale_row("r3", R"({"lines":[{"product_id":"tea","qty":1},)"
                       R"({"product_id":"local-prod-1","qty":2},{"product_id":"jam","qty":1}]})")}},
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
    Db empty = migrated_memory_db();
    const SharedDb stepped(migrated_memory_db()), staged(migrated_memory_db());
    {
      auto stepped_db = stepped.lock();
      auto staged_db = staged.lock();
      for (Db* db : {&found, &*stepped_db, &*staged_db}) {
        apply_ok(*db, kShop, kFirstAt);
        exec_ok(*db, c.mirror_sql);
      }
      for (Db* db : {&found, &*stepped_db, &*staged_db, &empty}) {
        exec_ok(*db, c.edits_sql);
        for (const test::OutboxEntry& row : c.queued) test::queue_row(*db, row);
      }
    }
    for (const PulledCatalog* pulled : {&kShop, &second}) {
      apply_ok(found, *pulled, kSecondAt);
      apply_shared_ok(stepped, *pulled, kSecondAt, in_place_steps());
      apply_shared_ok(staged, *pulled, kSecondAt, staged_steps());
      apply_ok(empty, *pulled, kSecondAt);
      EXPECT_EQ(whole_mirror(found), whole_mirror(empty));
      EXPECT_EQ(whole_mirror(*stepped.lock()), whole_mirror(empty));
      EXPECT_EQ(whole_mirror(*staged.lock()), whole_mirror(empty));
      EXPECT_EQ(schema_of(*staged.lock()), migrated_schema());
    }
  }
}

// Read (and staged) in steps, with the till selling beside them and between
// every two of them: the mirror still ends as a pull onto an empty mirror of
// the same store would leave it.
TEST(PullWrites, SalesBetweenTheStepsOfThePullAreCountedOnce) {
  for (const PullPacing& ways : {in_place_steps(), staged_steps()}) {
    SCOPED_TRACE(ways.rows_written_in_place == 0 ? "staged" : "in place");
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

    int n = 0;
    auto sell = [&](Db& db) {
      auto tx = Transaction::write(db);
      ASSERT_TRUE(tx.has_value());
      const std::string id = "p" + std::to_string((n * 37) % 200);
      queue_sale(db, id.c_str(), 1 + n % 3);
      ASSERT_TRUE(lower_tracked_stock(db, "biz-1", id, 1 + n % 3));
      ASSERT_TRUE(tx->commit());
      ++n;
    };
    PullPacing pacing = ways;
    pacing.rows_per_step = 7;
    pacing.between_steps = [&]() -> DbResult<> {
      sell(*shared.lock());
      return {};
    };
    std::thread till([&] {
      for (int sold = 0; sold < 300; ++sold) {
        auto db = shared.lock();
        sell(*db);
      }
    });
    for (int pass = 0; pass < 6; ++pass) {
      auto applied = apply_pull(shared, pass % 2 == 0 ? *rows : *changed, kSecondAt, pacing);
      ASSERT_TRUE(applied.has_value()) << applied.error().message;
    }
    till.join();

    Db empty = migrated_memory_db();
    {
      auto db = shared.lock();
      auto outbox = lines_of(*db, "SELECT payload_json FROM outbox ORDER BY id");
      for (size_t i = 0; i < outbox.size(); ++i) {
        test::queue_row(empty, {.client_ref = "c" + std::to_string(i),
                                .business_id = "biz-1",
                                .payload_json = outbox[i],
                                .created_at = "t"});
      }
    }
    ASSERT_TRUE(apply_pull(empty, *changed, kSecondAt).has_value());
    EXPECT_EQ(whole_mirror(*shared.lock()), whole_mirror(empty));
  }
}

// A catalog of `products` products, a money location and two customers, in
// its "old" or "new" form: the new one changes every even price, the
// location's label and the customers' names, drops the last product and
// brings another.
PulledCatalog shop_of(bool fresh, int products) {
  json list = json::array();
  for (int i = 0; i < products; ++i) {
    if (fresh && i == products - 1) continue;
    list.push_back({{"id", "p" + std::to_string(i)},
                    {"name", "Item " + std::to_string(i)},
                    {"currency", "UGX"},
                    {"price_minor", fresh && i % 2 == 0 ? 5000 + i : 100 + i},
                    {"track_stock", i % 3 == 0},
                    {"available_qty", 1000}});
  }
  if (fresh) list.push_back({{"id", "p-new"}, {"name", "New"}, {"currency", "UGX"}});
  const char* label = fresh ? "Drawer" : "Till";
  return pulled_from_records(
      list.get<std::vector<json>>(),
      {json{{"id", "cash"}, {"type", "cash"}, {"label", label}, {"currency", "UGX"}}},
      {json{{"id", "ann"}, {"name", fresh ? "Ann B" : "Ann"}},
       json{{"id", "bo"}, {"name", fresh ? "Bo C" : "Bo"}}});
}

// What the till and the interface see of the catalog: every product's name
// and price, the locations' labels and the customers' names (not the stock,
// which each charge lowers).
std::string catalog_seen(Db& db) {
  std::string seen;
  auto products = list_products(db, "biz-1");
  auto locations = list_money_locations(db, "biz-1");
  auto customers = list_customers(db, "biz-1");
  if (!products || !locations || !customers) return "unreadable";
  for (const Product& p : *products) seen += p.id + "=" + std::to_string(p.price_minor) + " ";
  for (const MoneyLocation& m : *locations) seen += m.id + ":" + m.label + " ";
  for (const Customer& c : *customers) seen += c.id + ":" + c.name + " ";
  return seen;
}

std::string catalog_of(const PulledCatalog& pulled) {
  Db db = migrated_memory_db();
  apply_ok(db, pulled, kFirstAt);
  return catalog_seen(db);
}

// Between every two steps of a pull that stages its tables, a charge is
// priced against the whole old catalog or the whole new one, for the first
// pull into an empty mirror and for one that changes half of it.
TEST(PullWrites, NoChargeBetweenThePullsStepsSeesACatalogThatIsNeither) {
  constexpr int kProducts = 40;
  const PulledCatalog before = shop_of(false, kProducts), after = shop_of(true, kProducts);
  const std::string old_catalog = catalog_of(before), new_catalog = catalog_of(after);
  for (const bool first_pull : {true, false}) {
    SCOPED_TRACE(first_pull ? "first pull" : "half changed");
    const SharedDb shared(migrated_memory_db());
    if (!first_pull) apply_ok(*shared.lock(), before, kFirstAt);
    const std::string was = first_pull ? "" : old_catalog;
    int steps = 0, old_seen = 0, new_seen = 0;
    PullPacing pacing = staged_steps();
    pacing.between_steps = [&]() -> DbResult<> {
      ++steps;
      auto db = shared.lock();
      const std::string seen = catalog_seen(*db);
      ChargeRequest request;
      request.money_location_id = "cash";
      request.lines.push_back({"p2", 1, std::nullopt, std::nullopt});
      auto sale = charge_ticket(*db, "biz-1", request, kSecondAt);
      if (seen == new_catalog) {
        ++new_seen;
        EXPECT_TRUE(sale.has_value());
        if (sale) {
          EXPECT_EQ(sale->lines.at(0).unit_price_minor, 5002);
        }
      } else {
        EXPECT_EQ(seen, was) << "after step " << steps;
        ++old_seen;
        EXPECT_EQ(sale.has_value(), !first_pull);
        if (sale) {
          EXPECT_EQ(sale->lines.at(0).unit_price_minor, 102);
        }
      }
      return {};
    };
    apply_shared_ok(shared, after, kSecondAt, pacing);
    EXPECT_EQ(catalog_seen(*shared.lock()), new_catalog);
    EXPECT_GT(old_seen, kProducts / 3);  // the staging's steps
    EXPECT_GT(new_seen, 0);              // the retired tables' clearing
    EXPECT_EQ(schema_of(*shared.lock()), migrated_schema());
  }
}

// A pull that fails at any of its steps leaves the mirror as it was and,
// once it has cleared its staging, the store's schema as migrated; a
// failure after its last step leaves the new mirror, and what it had still
// to clear goes with the next pull.
TEST(PullWrites, APullThatFailsAtAnyStepLeavesTheMirrorAsItWas) {
  const PulledCatalog before = shop_of(false, 12), after = shop_of(true, 12);
  auto store = [&] {
    auto shared = std::make_unique<SharedDb>(migrated_memory_db());
    auto held = shared->lock();
    Db& db = *held;
    apply_ok(db, before, kFirstAt);
    queue_sale(db, "p0", 2);
    exec_ok(db,
            "INSERT INTO local_overrides VALUES ('biz-1', 'product', 'p3', 'upsert',"
            " '{\"id\":\"p3\",\"name\":\"Offline\",\"track_stock\":true,"
            "\"available_qty\":7}', '1')");
    return shared;
  };
  const std::vector<std::string> expected = [&] {
    auto shared = store();
    apply_ok(*shared->lock(), after, kSecondAt);
    return whole_mirror(*shared->lock());
  }();
  int steps = 0;
  {
    auto shared = store();
    PullPacing counting = staged_steps();
    counting.between_steps = [&]() -> DbResult<> {
      ++steps;
      return {};
    };
    apply_shared_ok(*shared, after, kSecondAt, counting);
    EXPECT_EQ(whole_mirror(*shared->lock()), expected);
  }
  ASSERT_GT(steps, 10);

  struct Case {
    std::string name;
    int fail_at;              // the step after which the pull is refused
    const char* refusal_sql;  // instead, run once its table is there: a later statement fails
  };
  std::vector<Case> cases;
  for (int step = 1; step <= steps; ++step) {
    cases.push_back({"refused after step " + std::to_string(step), step, nullptr});
  }
  cases.push_back({"a staged row refused", 0,
                   "CREATE TRIGGER refuse BEFORE INSERT ON products_staged"
                   " BEGIN SELECT RAISE(ABORT, 'refused'); END"});
  cases.push_back({"the last step refused", 0,
                   "CREATE TRIGGER refuse BEFORE UPDATE ON meta WHEN NEW.key = 'last_pull_at'"
                   " BEGIN SELECT RAISE(ABORT, 'refused'); END"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shared = store();
    const std::vector<std::string> was = whole_mirror(*shared->lock());
    int step = 0;
    PullPacing pacing = staged_steps();
    bool refused = false;
    pacing.between_steps = [&]() -> DbResult<> {
      ++step;
      if (!c.refusal_sql) {
        if (step != c.fail_at) return {};
        return std::unexpected(DbError::sqlite(SQLITE_IOERR, "step refused"));
      }
      if (!refused) refused = shared->lock()->exec(c.refusal_sql).has_value();
      return {};
    };
    auto applied = apply_shared(*shared, after, kSecondAt, pacing);
    EXPECT_EQ(refused, c.refusal_sql != nullptr);
    exec_ok(*shared->lock(), "DROP TRIGGER IF EXISTS refuse");
    if (applied) {
      EXPECT_EQ(whole_mirror(*shared->lock()), expected);
      apply_shared_ok(*shared, after, kSecondAt, staged_steps());
    } else {
      EXPECT_EQ(whole_mirror(*shared->lock()), was);
      EXPECT_EQ(db_error_text(applied.error()),
                c.refusal_sql ? "local database: refused" : "local database: step refused");
    }
    EXPECT_EQ(schema_of(*shared->lock()), migrated_schema());
  }
}

// A program ended mid-pull leaves a staged table or, after the last step, a
// retired one: the next pull, one that writes in place among them, clears
// them.
TEST(PullWrites, WhatAnEndedPullLeftIsClearedByTheNext) {
  const SharedDb shared(migrated_memory_db());
  apply_ok(*shared.lock(), kShop, kFirstAt);
  {
    auto held = shared.lock();
    Db& db = *held;
    auto tx = Transaction::write(db);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(begin_staging(db, "products").value_or(false));
    ASSERT_TRUE(begin_staging(db, "customers").value_or(false));
    ASSERT_TRUE(tx->commit());
    exec_ok(db,
            "INSERT INTO products_staged SELECT * FROM products;"
            " INSERT INTO customers_staged SELECT * FROM customers;"
            " ALTER TABLE customers RENAME TO customers_retired;"
            " ALTER TABLE customers_staged RENAME TO customers");
    ASSERT_NE(schema_of(db), migrated_schema());
  }
  Db expected = migrated_memory_db();
  apply_ok(expected, kShop, kFirstAt);
  apply_ok(expected, kShop, kSecondAt);
  apply_shared_ok(shared, kShop, kSecondAt, in_place_steps());
  EXPECT_EQ(schema_of(*shared.lock()), migrated_schema());
  EXPECT_EQ(whole_mirror(*shared.lock()), whole_mirror(expected));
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
    test::queue_row(db, test::sale_entry("tea", 1));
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
