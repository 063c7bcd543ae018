// Reading the mirror: order, filters, the records' JSON form and the strict
// row decoding.
#include "catalog/queries.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/migrated_store.h"

namespace qzt {
namespace {

using test::exec_ok;
using test::migrated_memory_db;

// A product row with the given business, name, category (SQL text or NULL)
// and is_active; every other column as the server would send it.
void add_product(Db& db, const std::string& id, const std::string& business,
                 const std::string& name, const std::string& category_sql, int is_active = 1) {
  // Only category_sql goes in as raw SQL, so the caller brings its own quotes or writes NULL; id,
  // business and name are quoted here and must hold no single quote. The insert leaves out unit
  // and unit_scale, so they take whatever default the table at hand declares.
  exec_ok(db,
          "INSERT INTO products (id, business_id, name, category, price_minor, currency,"
          " track_stock, available_qty, is_active) VALUES ('" +
              id + "', '" + business + "', '" + name + "', " + category_sql +
              ", 100, 'UGX', 0, 0, " + std::to_string(is_active) + ")");
}

std::vector<std::string> names(const std::vector<Product>& products) {
  std::vector<std::string> out;
  // Names alone are enough to check the order, since no two products in the ordering test share
  // one.
  for (const auto& p : products) out.push_back(p.name);
  return out;
}

TEST(CatalogQueries, ProductsByCategoryThenNameWithOnlyAsciiFolded) {
  // The rows go in out of order, so insertion or id order can't pass for the sort. NULL and ''
  // count as one empty category and come first, then 'A', then the three spellings of fruit as a
  // single group sorted by name.
  Db db = migrated_memory_db();
  add_product(db, "1", "biz-1", "cherry", "'Fruit'");
  add_product(db, "2", "biz-1", "Banana", "'fruit'");
  add_product(db, "3", "biz-1", "apple", "'FRUIT'");
  add_product(db, "4", "biz-1", "zinc", "NULL");
  add_product(db, "5", "biz-1", "Yeast", "''");
  add_product(db, "6", "biz-1", "Bread", "'A'");
  add_product(db, "7", "biz-1", "\u00c9clair", "'fruit'");  // É is not folded: after z
  add_product(db, "8", "biz-1", "eclair", "'fruit'");
  // Both rows that must stay out would show up near the front of the list: Hidden shares Bread's
  // category, and the biz-2 row has the empty one.
  add_product(db, "9", "biz-1", "Hidden", "'A'", 0);
  add_product(db, "10", "biz-2", "Other shop", "NULL");
  auto listed = list_products(db, "biz-1");
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"Yeast", "zinc", "Bread", "apple", "Banana",
                                                      "cherry", "eclair", "\u00c9clair"}))
      << "(Yeast and zinc tie on the empty category and sort by name)";
}

TEST(CatalogQueries, ProductByIdAnswersOnlyTheBusinesssActiveProduct) {
  Db db = migrated_memory_db();
  // track_stock is stored as 2 to show that a nonzero number other than 1 still reads as true, and
  // the stock of -3 must come back negative rather than clamped to zero. p2 is inactive.
  exec_ok(db,
          "INSERT INTO products (id, business_id, name, category, price_minor, currency, sku,"
          " barcode, unit_label, track_stock, available_qty, image_thumb_url, is_active, raw_json,"
          " unit, unit_scale) VALUES ('p1', 'biz-1', 'Sugar', 'Dry', 4500, 'UGX', 'S-1', '600',"
          " NULL, 2, -3, 'https://img.example/s.png', 1, '{}', 'kg', 1000),"
          " ('p2', 'biz-1', 'Salt', NULL, 0, '', NULL, NULL, 'bag', 0, 0, NULL, 0, NULL,"
          " 'each', 1)");
  auto found = product_by_id(db, "biz-1", "p1");
  ASSERT_TRUE(found.has_value()) << found.error().message;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(**found, (Product{"p1", "Sugar", "Dry", 4500, "UGX", "S-1", "600", std::nullopt, true,
                              -3, "https://img.example/s.png", "kg", 1000}));
  // An absent unit_label is written as null, not left out, and the stored is_active and raw_json
  // don't appear in the JSON.
  EXPECT_EQ(json::write(**found),
            R"({"id":"p1","name":"Sugar","category":"Dry","price_minor":4500,"currency":"UGX",)"
            R"("sku":"S-1","barcode":"600","unit_label":null,"track_stock":true,)"
            R"("available_qty":-3,"image_thumb_url":"https://img.example/s.png","unit":"kg",)"
            R"("unit_scale":1000})");
  // In turn: an inactive product, another business's product, an id differing only in case, and an
  // unknown id. Each is a successful read holding an empty optional, not an error.
  const std::pair<const char*, const char*> misses[] = {
      {"biz-1", "p2"}, {"biz-2", "p1"}, {"biz-1", "P1"}, {"biz-1", "nope"}};
  for (auto [business, id] : misses) {
    auto none = product_by_id(db, business, id);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value()) << business << " " << id;
  }
  // Without a WHERE the update reaches both rows: p1's track_stock goes from 2 to 0 and now reads
  // false, and p2 becomes active, so the list grows to two.
  exec_ok(db, "UPDATE products SET track_stock = 0, is_active = 1");
  EXPECT_FALSE(product_by_id(db, "biz-1", "p1").value()->track_stock);
  EXPECT_EQ(list_products(db, "biz-1").value().size(), 2u);
}

TEST(CatalogQueries, CustomersByNameAndLocationsInTheirOrder) {
  Db db = migrated_memory_db();
  // Plain byte order would put Banana before apple, so the expected order shows that case is
  // folded. Aaron would lead the list if the business filter were lost.
  exec_ok(db,
          "INSERT INTO customers (id, business_id, name, phone, credit_balance_minor,"
          " credit_limit_minor) VALUES ('c1', 'biz-1', 'cherry', '+2567', 0, 5),"
          " ('c2', 'biz-1', 'Banana', NULL, -250, NULL), ('c3', 'biz-1', 'apple', NULL, 9, NULL),"
          " ('c4', 'biz-2', 'Aaron', NULL, 0, NULL)");
  // m2 is inserted before m0, so only sort_order puts the drawer first; mx, at 1, would land
  // between the two if other businesses were let in.
  exec_ok(db,
          "INSERT INTO money_locations (id, business_id, type, label, currency, balance_minor,"
          " branch_id, sort_order) VALUES ('m2', 'biz-1', 'bank', 'Bank', 'UGX', 10, NULL, 2),"
          " ('m0', 'biz-1', 'cash', 'Drawer', 'UGX', 5, 'br', 0),"
          " ('mx', 'biz-2', 'cash', 'Elsewhere', 'KES', 0, NULL, 1)");
  // c1 has a credit limit of 5 in the table, yet the expected JSON carries no limit for any
  // customer.
  EXPECT_EQ(json::write(list_customers(db, "biz-1").value()),
            R"([{"id":"c3","name":"apple","phone":null,"credit_balance_minor":9},)"
            R"({"id":"c2","name":"Banana","phone":null,"credit_balance_minor":-250},)"
            R"({"id":"c1","name":"cherry","phone":"+2567","credit_balance_minor":0}])");
  // In the same way m0's branch_id 'br' is stored but not written out.
  EXPECT_EQ(json::write(list_money_locations(db, "biz-1").value()),
            R"([{"id":"m0","type":"cash","label":"Drawer","currency":"UGX","balance_minor":5},)"
            R"({"id":"m2","type":"bank","label":"Bank","currency":"UGX","balance_minor":10}])");
  // A business with nothing mirrored, or another business's mirror: empty lists.
  EXPECT_EQ(json::write(list_customers(db, "biz-3").value()), "[]");
  EXPECT_EQ(json::write(list_money_locations(db, "biz-3").value()), "[]");
  EXPECT_EQ(json::write(list_products(db, "biz-1").value()), "[]");
}

TEST(CatalogQueries, OneValueOfTheWrongStorageClassFailsTheWholeList) {
  // Three of these read a list and ById reads a single row, so strict decoding is checked on both
  // paths.
  enum Which { Products, Customers, Locations, ById };
  struct Case {
    Which query;
    const char* damage;
  } cases[] = {
      {Products, "UPDATE products SET price_minor = 'free' WHERE id = 'p2'"},
      {Products, "UPDATE products SET available_qty = 1e19 WHERE id = 'p2'"},
      {Products, "UPDATE products SET track_stock = 'yes' WHERE id = 'p2'"},
      {Products, "UPDATE products SET unit_scale = 0.5 WHERE id = 'p2'"},
      {Products, "UPDATE products SET name = x'41' WHERE id = 'p2'"},
      {Products, "UPDATE products SET category = x'41' WHERE id = 'p2'"},
      {Products, "UPDATE products SET sku = CAST(x'c3' AS TEXT) WHERE id = 'p2'"},
      {Products, "UPDATE products SET unit = NULL WHERE id = 'p2'"},
      {ById, "UPDATE products SET currency = x'55' WHERE id = 'p1'"},
      {Customers, "UPDATE customers SET credit_balance_minor = '' WHERE id = 'c2'"},
      {Customers, "UPDATE customers SET phone = x'00' WHERE id = 'c2'"},
      {Locations, "UPDATE money_locations SET balance_minor = 2.5 WHERE id = 'm2'"},
      {Locations, "UPDATE money_locations SET label = x'41' WHERE id = 'm2'"},
  };
  for (const auto& c : cases) {
    // Each case gets a new store, so one case's damage can't cause the next one's error.
    Db db = migrated_memory_db();
    // `unit` has no NULL in the schema; this store lets one in to show the rule.
    exec_ok(db,
            "CREATE TABLE p_copy AS SELECT * FROM products; DROP TABLE products;"
            " ALTER TABLE p_copy RENAME TO products");
    // p1 has no category and so sorts ahead of p2. In the product list cases the sound row comes
    // first and the damaged one second, and the call must still fail instead of returning p1
    // alone.
    add_product(db, "p1", "biz-1", "Flour", "NULL");
    add_product(db, "p2", "biz-1", "Gum", "'Sweets'");
    // CREATE TABLE AS carries over no defaults, so add_product leaves both columns NULL in the
    // copy. Unless they are filled here, every product case would fail on the NULL unit and not on
    // its own damage.
    exec_ok(db, "UPDATE products SET unit = 'each', unit_scale = 1");
    exec_ok(db,
            "INSERT INTO customers (id, business_id, name, credit_balance_minor) VALUES"
            " ('c1', 'biz-1', 'A', 0), ('c2', 'biz-1', 'B', 0)");
    exec_ok(db,
            "INSERT INTO money_locations (id, business_id, type, label, currency,"
            " sort_order) VALUES ('m1', 'biz-1', 'cash', 'D', 'UGX', 0),"
            " ('m2', 'biz-1', 'bank', 'B', 'UGX', 1)");
    // SQLite's column affinity leaves these values in the wrong class: 'free' isn't a number and
    // stays text, 1e19 is above the 64-bit limit of about 9.22e18 and stays a real, and blobs are
    // never converted. The sku case is text by class, but its lone byte c3 is not valid UTF-8.
    exec_ok(db, c.damage);
    std::optional<DbError> error;
    // A read that succeeds leaves error empty, which the assertion after the switch reports
    // together with the damage.
    switch (c.query) {
      case Products:
        if (auto r = list_products(db, "biz-1"); !r) error = r.error();
        break;
      case Customers:
        if (auto r = list_customers(db, "biz-1"); !r) error = r.error();
        break;
      case Locations:
        if (auto r = list_money_locations(db, "biz-1"); !r) error = r.error();
        break;
      case ById:
        if (auto r = product_by_id(db, "biz-1", "p1"); !r) error = r.error();
        break;
    }
    // This must stop the test, because the next checks dereference error.
    ASSERT_TRUE(error.has_value()) << c.damage;
    // The SQL itself runs without fault here; a value that can't be decoded is reported under the
    // same kind as a failure of SQLite, and so with the same text prefix.
    EXPECT_EQ(error->kind, DbError::Kind::Sqlite) << c.damage;
    EXPECT_TRUE(db_error_text(*error).starts_with("local database: ")) << c.damage;
  }
}

}  // namespace
}  // namespace qzt
