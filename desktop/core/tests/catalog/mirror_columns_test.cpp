// The mirror's column lists are the migrated tables' columns, in order and
// as declared, so the inserts, selects and compares made from them name
// every column there is.
#include <gtest/gtest.h>

#include <string_view>

#include "catalog/mirror_rows.h"
#include "support/column_lists.h"
#include "support/migrated_store.h"

namespace qzt {
namespace {

using test::ColumnDeclarations;

TEST(MirrorColumns, EachListIsItsMigratedTableColumnForColumn) {
  Db db = test::migrated_memory_db();
  const struct {
    std::string_view table;
    ColumnDeclarations listed;
  } cases[] = {
      {kProductsTable, test::listed_columns(kProductColumns)},
      {kCustomersTable, test::listed_columns(kCustomerColumns)},
      {kLocationsTable, test::listed_columns(kLocationColumns)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(c.listed, test::stored_columns(db, c.table));
  }
  // A column a later migration adds, or one it declares otherwise, is seen.
  test::exec_ok(db, "ALTER TABLE customers ADD COLUMN note TEXT");
  EXPECT_NE(test::listed_columns(kCustomerColumns), test::stored_columns(db, kCustomersTable));
  test::exec_ok(db,
                "CREATE TABLE money_locations_2 (id TEXT PRIMARY KEY, business_id TEXT NOT NULL,"
                " type TEXT NOT NULL, label TEXT, currency TEXT NOT NULL, balance_minor INTEGER"
                " NOT NULL DEFAULT 0, branch_id TEXT, sort_order INTEGER NOT NULL DEFAULT 0)");
  EXPECT_NE(test::listed_columns(kLocationColumns), test::stored_columns(db, "money_locations_2"));
}

}  // namespace
}  // namespace qzt
