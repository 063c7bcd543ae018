// Which tables a pull can stage: each mirror table of the migrated store,
// also once a swap renamed it into place, and none that a rename or a
// rebuilt index would change behind the pull's back.
#include "catalog/pull_staging.h"

#include <gtest/gtest.h>

#include <string>

#include "support/db_helpers.h"
#include "support/migrated_store.h"
#include "support/table_declarations.h"

namespace qzt {
namespace {

using test::exec_ok;
using test::migrated_memory_db;
using test::scalar;

struct Case {
  const char* name;
  const char* table;
  const char* setup;  // run on the migrated store first
  bool staged;
  bool swapped_before = false;  // staged, renamed into place and its old table dropped
};

TEST(PullStaging, EachMirrorTableIsStagedLikeItselfAndNoTableARenameWouldChange) {
  const Case cases[] = {
      {"products as migrated", "products", "", true},
      {"money locations as migrated", "money_locations", "", true},
      {"customers as migrated", "customers", "", true},
      {"customers renamed into place by an earlier pull", "customers", "", true, true},
      {"an index of its own", "products", "CREATE INDEX ix_products_name ON products(name)", false},
      {"a trigger that names it", "products",
       "CREATE TRIGGER touch AFTER INSERT ON outbox BEGIN"
       " UPDATE products SET name = name WHERE id = NEW.kind; END",
       false},
      {"a view that names it", "money_locations",
       "CREATE VIEW cash AS SELECT * FROM money_locations WHERE type = 'cash'", false},
      {"a retired table not cleared", "customers",
       "CREATE TABLE customers_retired (id TEXT PRIMARY KEY)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db db = migrated_memory_db();
    exec_ok(db, c.setup);
    if (c.swapped_before) {
      ASSERT_TRUE(begin_staging(db, c.table).value_or(false));
      ASSERT_TRUE(swap_staged(db, c.table).has_value());
      exec_ok(db, "DROP TABLE " + retired_name(c.table));
      ASSERT_EQ(test::text_of(db, std::string("SELECT substr(sql, 1, 24) FROM sqlite_schema"
                                              " WHERE name = '") +
                                      c.table + "'"),
                "CREATE TABLE \"customers\"");  // the name in quotes since the rename
    }
    const auto columns = test::column_declarations(db, c.table);
    auto tx = Transaction::write(db);
    ASSERT_TRUE(tx.has_value());
    auto begun = begin_staging(db, c.table);
    ASSERT_TRUE(begun.has_value()) << begun.error().message;
    EXPECT_EQ(*begun, c.staged);
    const std::string staged = staged_name(c.table);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_schema WHERE name = '" + staged + "'"),
              c.staged ? 1 : 0);
    if (c.staged) {
      EXPECT_EQ(test::column_declarations(db, staged), columns);
    }
  }
}

}  // namespace
}  // namespace qzt
