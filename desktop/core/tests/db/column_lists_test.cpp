// Every owner's column list (db/columns.h) is held to the migrated store:
// each column of its table is in the list, declared as the store declares
// it, with a member whose kind fits, and the list names no column the table
// lacks; a list that keeps the table's order (the backup file declares the
// table from it) has the columns in the store's order. A migration that
// adds a column, drops one, moves one or declares one anew without its
// owner's list fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/mirror_rows.h"
#include "db/columns.h"
#include "db/meta.h"
#include "db/sqlite.h"
#include "local_cache/overrides.h"
#include "local_cache/snapshots.h"
#include "outbox/row_writes.h"
#include "support/db_helpers.h"
#include "support/migrated_store.h"
#include "support/table_declarations.h"
#include "till/held_rows.h"
#include "till/sale_rows.h"

namespace qzt {
namespace {

// One owner's list: its table, the columns it declares, whether it keeps
// the table's column order, and the table's key of several columns (from
// the owner too), when it has one.
struct OwnerList {
  std::string_view table;
  std::span<const DeclaredColumn> columns;
  bool in_table_order;
  std::string_view key_clause{};
};

constexpr auto kSales = declared_columns<kSaleColumns>();
constexpr auto kHeldSales = declared_columns<kHeldColumns>();
constexpr auto kOutbox = declared_columns<kOutboxColumns>();
constexpr auto kProducts = declared_columns<kProductColumns>();
constexpr auto kCustomers = declared_columns<kCustomerColumns>();
constexpr auto kLocations = declared_columns<kLocationColumns>();
constexpr auto kMeta = declared_columns<kMetaColumns>();
constexpr auto kOverrides = declared_columns<kOverrideColumns>();
constexpr auto kSnapshots = declared_columns<kSnapshotColumns>();

// One row per owner's list; the sales' list keeps the Sale record's order.
const OwnerList kLists[] = {
    {kSalesTable, kSales, false},
    {kHeldSalesTable, kHeldSales, true},
    {kOutboxTable, kOutbox, true},
    {kProductsTable, kProducts, true},
    {kCustomersTable, kCustomers, true},
    {kLocationsTable, kLocations, true},
    {kMetaTable, kMeta, true},
    {kOverridesTable, kOverrides, true, kOverridesKey},
    {kSnapshotsTable, kSnapshots, true, kSnapshotsKey},
};

// The CREATE statement of the list's table as the list declares it.
std::string create_statement(const OwnerList& list) {
  std::string out = "CREATE TABLE " + std::string(list.table) + " (";
  for (std::size_t i = 0; i < list.columns.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::string(list.columns[i].name) + " " + std::string(list.columns[i].declaration);
  }
  if (!list.key_clause.empty()) out += ", " + std::string(list.key_clause);
  return out + ")";
}

// Where the list declares a column otherwise than the store does, names one
// the store lacks or lacks one it has, gives a column a member whose kind
// does not fit it, or, keeping the table's order, orders the columns both
// have otherwise than the store (the first place where they part).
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
  if (list.in_table_order) {
    std::vector<std::string> stored;
    for (const auto& column : test::column_declarations(store, list.table)) {
      const auto listed_here = [&](const DeclaredColumn& c) { return c.name == column.first; };
      if (std::ranges::any_of(list.columns, listed_here)) stored.push_back(column.first);
    }
    std::vector<std::string> listed;
    for (const DeclaredColumn& column : list.columns) {
      if (in_store.contains(std::string(column.name))) listed.emplace_back(column.name);
    }
    const auto [at, in_list] = std::ranges::mismatch(stored, listed);
    if (at != stored.end()) {
      out.push_back(std::string(list.table) + ": the store has " + *at + " where the list has " +
                    *in_list);
    }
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
      {"a column added to the customers",
       "ALTER TABLE customers ADD COLUMN note TEXT",
       {},
       kCustomersTable,
       {"customers.note: the store has TEXT, the list declares nothing"}},
      {"NOT NULL dropped",
       "",
       {"money_locations", "label TEXT NOT NULL", "label TEXT"},
       kLocationsTable,
       {"money_locations.label: the store has TEXT, the list declares TEXT NOT NULL",
        "money_locations.label: the member holds text for TEXT"}},
      {"the key's order",
       "",
       {"api_snapshots", "PRIMARY KEY (business_id, path)", "PRIMARY KEY (path, business_id)"},
       kSnapshotsTable,
       {"api_snapshots.business_id: the store has TEXT NOT NULL PRIMARY KEY 2, the list declares "
        "TEXT NOT NULL PRIMARY KEY 1",
        "api_snapshots.path: the store has TEXT NOT NULL PRIMARY KEY 1, the list declares TEXT "
        "NOT NULL PRIMARY KEY 2"}},
      {"a column moved",
       "",
       {"customers", "name TEXT NOT NULL,\n  phone TEXT", "phone TEXT,\n  name TEXT NOT NULL"},
       kCustomersTable,
       {"customers: the store has phone where the list has name"}},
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
