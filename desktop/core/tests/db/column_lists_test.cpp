// Every owner's column list (db/columns.h) is held to the migrated store:
// each column of its table is in the list, declared as the store declares
// it, with a member whose kind fits, and the list names no column the table
// lacks. A migration that adds a column, drops one or declares one anew
// without its owner's list fails here.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/columns.h"
#include "db/sqlite.h"
#include "outbox/row_writes.h"
#include "support/db_helpers.h"
#include "support/migrated_store.h"
#include "support/table_declarations.h"
#include "till/held_rows.h"
#include "till/sale_rows.h"

namespace qzt {
namespace {

// One owner's list: its table and the columns it declares.
struct OwnerList {
  std::string_view table;
  std::span<const DeclaredColumn> columns;
};

constexpr auto kSales = declared_columns<kSaleColumns>();
constexpr auto kHeldSales = declared_columns<kHeldColumns>();
constexpr auto kOutbox = declared_columns<kOutboxColumns>();

// One row per owner's list.
const OwnerList kLists[] = {
    {kSalesTable, kSales},
    {kHeldSalesTable, kHeldSales},
    {kOutboxTable, kOutbox},
};

// The CREATE statement of the list's table as the list declares it.
std::string create_statement(const OwnerList& list) {
  std::string out = "CREATE TABLE " + std::string(list.table) + " (";
  for (std::size_t i = 0; i < list.columns.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::string(list.columns[i].name) + " " + std::string(list.columns[i].declaration);
  }
  return out + ")";
}

// Where the list declares a column otherwise than the store does, names one
// the store lacks or lacks one it has, or gives a column a member whose kind
// does not fit it.
std::vector<std::string> list_differences(Db& store, const OwnerList& list) {
  auto opened = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!opened) return {"error: " + opened.error().message};
  Db declared = std::move(*opened);
  test::exec_ok(declared, create_statement(list));
  const auto in_store = test::declarations(store, list.table);
  std::vector<std::string> out = test::declaration_gaps(
      in_store, test::declarations(declared, list.table), list.table, "the list");
  if (in_store.empty()) out.push_back("the store has no table " + std::string(list.table));
  for (const DeclaredColumn& column : list.columns) {
    const auto found = in_store.find(std::string(column.name));
    if (found == in_store.end() || test::kind_fits(column.kind, found->second)) continue;
    out.push_back(std::string(list.table) + "." + std::string(column.name) + ": the member holds " +
                  test::kind_name(column.kind) + " for " + found->second);
  }
  return out;
}

TEST(ColumnLists, EveryOwnersListDeclaresItsTableAsTheStoreDoes) {
  Db db = test::migrated_memory_db();
  for (const OwnerList& list : kLists) {
    SCOPED_TRACE(list.table);
    EXPECT_EQ(list_differences(db, list), std::vector<std::string>{});
  }
}

// The store as one more migration would leave it, against the lists as they
// are: every change shows in the list of its table and in no other.
TEST(ColumnLists, AMigrationTheListDoesNotFollowFailsIt) {
  struct Case {
    const char* name;
    const char* change;  // run on the migrated store, or
    test::Redeclared redeclared;
    std::string_view table;
    std::vector<std::string> differences;
  } cases[] = {
      {"a column added to sales",
       "ALTER TABLE sales ADD COLUMN tip_minor INTEGER NOT NULL DEFAULT 0",
       {},
       kSalesTable,
       {"sales.tip_minor: the store has INTEGER NOT NULL DEFAULT 0, the list declares nothing"}},
      {"a column added to the outbox",
       "ALTER TABLE outbox ADD COLUMN next_try_at TEXT",
       {},
       kOutboxTable,
       {"outbox.next_try_at: the store has TEXT, the list declares nothing"}},
      {"a column dropped",
       "ALTER TABLE held_sales DROP COLUMN customer_name",
       {},
       kHeldSalesTable,
       {"held_sales.customer_name: the list declares TEXT, the store has nothing"}},
      {"another default",
       "",
       {"outbox", "status TEXT NOT NULL DEFAULT 'queued'", "status TEXT NOT NULL DEFAULT 'new'"},
       kOutboxTable,
       {"outbox.status: the store has TEXT NOT NULL DEFAULT 'new', the list declares TEXT NOT "
        "NULL DEFAULT 'queued'"}},
      {"NOT NULL added",
       "",
       {"sales", "tendered_minor INTEGER", "tendered_minor INTEGER NOT NULL"},
       kSalesTable,
       {"sales.tendered_minor: the store has INTEGER NOT NULL, the list declares INTEGER",
        "sales.tendered_minor: the member holds an integer or NULL for INTEGER NOT NULL"}},
      {"another type",
       "",
       {"held_sales", "total_minor INTEGER NOT NULL", "total_minor TEXT NOT NULL"},
       kHeldSalesTable,
       {"held_sales.total_minor: the store has TEXT NOT NULL, the list declares INTEGER NOT NULL",
        "held_sales.total_minor: the member holds an integer for TEXT NOT NULL"}},
      {"UNIQUE dropped",
       "",
       {"outbox", "client_ref TEXT NOT NULL UNIQUE", "client_ref TEXT NOT NULL"},
       kOutboxTable,
       {"outbox.client_ref: the store has TEXT NOT NULL, the list declares TEXT NOT NULL "
        "UNIQUE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db db = test::migrated_memory_db();
    test::migrate_further(db, c.change, c.redeclared);
    for (const OwnerList& list : kLists) {
      SCOPED_TRACE(list.table);
      const std::vector<std::string> expected =
          list.table == c.table ? c.differences : std::vector<std::string>{};
      EXPECT_EQ(list_differences(db, list), expected);
    }
  }
}

}  // namespace
}  // namespace qzt
