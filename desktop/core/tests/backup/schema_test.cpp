// The backup's tables are held to the store's schema: every table and column
// a fresh store has is written to the backup file, or named as left out on
// purpose, and the file's CREATE statements declare the store's columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "backup/tables.h"
#include "db/sqlite.h"
#include "support/db_helpers.h"
#include "support/migrated_store.h"
#include "support/table_declarations.h"

namespace qzt {
namespace {

// Each table of the store (not SQLite's own) with its columns in order.
std::map<std::string, std::vector<std::string>> store_schema(Db& db) {
  std::map<std::string, std::vector<std::string>> schema;
  for (const std::string& table : test::lines_of(
           db,
           "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
    schema[table] =
        test::lines_of(db, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
  }
  return schema;
}

const LeftOutOfBackup* left_out(std::string_view table, std::string_view column) {
  for (const LeftOutOfBackup& entry : left_out_of_backup()) {
    if (entry.table == table && entry.column == column) return &entry;
  }
  return nullptr;
}

// What of the store the backup neither carries nor names as left out, and
// what the backup or the list names that the store lacks.
std::vector<std::string> gaps(Db& db) {
  const auto schema = store_schema(db);
  std::vector<std::string> out;
  for (const auto& [table, columns] : schema) {
    const BackupTable* backed = find_backup_table(table);
    if (!backed || table == backup_info_table().name) {
      if (!left_out(table, "")) out.push_back("table " + table + " is in no backup");
      continue;
    }
    for (const std::string& column : columns) {
      const bool written = std::any_of(backed->columns.begin(), backed->columns.end(),
                                       [&](const BackupColumn& c) { return c.name == column; });
      if (!written && !left_out(table, column)) {
        out.push_back("column " + table + "." + column + " is in no backup");
      }
    }
    std::vector<std::string> declared;
    for (const SchemaColumn& c : backed->schema) declared.emplace_back(c.name);
    if (declared != columns) out.push_back("the backup declares other columns of " + table);
  }
  for (const BackupTable& table : data_tables()) {
    if (!schema.contains(std::string(table.name))) {
      out.push_back("the backup's table " + std::string(table.name) + " is not in the store");
    }
  }
  for (const LeftOutOfBackup& entry : left_out_of_backup()) {
    EXPECT_FALSE(entry.reason.empty()) << entry.table << "." << entry.column;
    const auto found = schema.find(std::string(entry.table));
    const bool there =
        found != schema.end() &&
        (entry.column.empty() || std::find(found->second.begin(), found->second.end(),
                                           entry.column) != found->second.end());
    if (!there) {
      out.push_back("left out but not in the store: " + std::string(entry.table) + "." +
                    std::string(entry.column));
    }
  }
  return out;
}

TEST(BackupSchema, EveryTableAndColumnOfTheStoreIsBackedUpOrLeftOutOnPurpose) {
  struct Case {
    const char* name;
    const char* change;  // run on the migrated store
    std::vector<std::string> gaps;
  } cases[] = {
      {"the migrated store", "", {}},
      {"a column added alone",
       "ALTER TABLE held_sales ADD COLUMN note TEXT",
       {"column held_sales.note is in no backup",
        "the backup declares other columns of held_sales"}},
      {"a table added alone",
       "CREATE TABLE stock_counts (id TEXT PRIMARY KEY)",
       {"table stock_counts is in no backup"}},
      {"a backed-up table dropped",
       "DROP TABLE api_snapshots",
       {"the backup's table api_snapshots is not in the store"}},
      {"a table left out dropped",
       "DROP TABLE sync_log",
       {"left out but not in the store: sync_log."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db db = test::migrated_memory_db();
    if (*c.change) test::exec_ok(db, c.change);
    EXPECT_EQ(gaps(db), c.gaps);
  }
}

// Where the backup's tables declare a column otherwise than the store does,
// or write its rows' values with a kind the store's column does not take.
std::vector<std::string> declaration_differences(Db& store, std::span<const BackupTable> tables) {
  auto opened = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!opened) return {"error: " + opened.error().message};
  Db backup = std::move(*opened);
  std::vector<std::string> out;
  for (const BackupTable& table : tables) {
    test::exec_ok(backup, create_statement(table));
    const auto in_store = test::declarations(store, table.name);
    const std::string prefix = std::string(table.name) + ".";
    for (std::string& gap : test::declaration_gaps(in_store, test::declarations(backup, table.name),
                                                   table.name, "the backup")) {
      out.push_back(std::move(gap));
    }
    for (const BackupColumn& column : table.columns) {
      const auto found = in_store.find(std::string(column.name));
      if (found == in_store.end()) continue;  // named above
      const std::string& declaration = found->second;
      if (test::kind_fits(column.kind, declaration)) continue;
      out.push_back(prefix + std::string(column.name) + ": rows carry " +
                    test::kind_name(column.kind) + " for " + declaration);
    }
  }
  return out;
}

// A column declared anew keeps its name, which the name-by-name check above
// passes; its type, NOT NULL, default, key or UNIQUE does not pass here.
TEST(BackupSchema, EveryColumnIsDeclaredAsTheStoreDeclaresIt) {
  struct Case {
    const char* name;
    const char* change;  // run on the migrated store, or
    test::Redeclared redeclared;
    std::vector<std::string> differences;
  } cases[] = {
      {"the migrated store", "", {}, {}},
      {"a column added alone",
       "ALTER TABLE sales ADD COLUMN tip_minor INTEGER NOT NULL DEFAULT 0",
       {},
       {"sales.tip_minor: the store has INTEGER NOT NULL DEFAULT 0, the backup declares nothing"}},
      {"a column dropped",
       "ALTER TABLE sales DROP COLUMN return_reason",
       {},
       {"sales.return_reason: the backup declares TEXT, the store has nothing"}},
      {"another default",
       "",
       {"products", "unit TEXT NOT NULL DEFAULT 'each'", "unit TEXT NOT NULL DEFAULT 'piece'"},
       {"products.unit: the store has TEXT NOT NULL DEFAULT 'piece', the backup declares TEXT NOT "
        "NULL DEFAULT 'each'"}},
      {"NOT NULL dropped",
       "",
       {"customers", "name TEXT NOT NULL", "name TEXT"},
       {"customers.name: the store has TEXT, the backup declares TEXT NOT NULL",
        "customers.name: rows carry text for TEXT"}},
      {"another type",
       "",
       {"money_locations", "sort_order INTEGER NOT NULL DEFAULT 0",
        "sort_order TEXT NOT NULL DEFAULT 0"},
       {"money_locations.sort_order: the store has TEXT NOT NULL DEFAULT 0, the backup declares "
        "INTEGER NOT NULL DEFAULT 0",
        "money_locations.sort_order: rows carry an integer for TEXT NOT NULL DEFAULT 0"}},
      {"a default added",
       "",
       {"held_sales", "total_minor INTEGER NOT NULL", "total_minor INTEGER NOT NULL DEFAULT 0"},
       {"held_sales.total_minor: the store has INTEGER NOT NULL DEFAULT 0, the backup declares "
        "INTEGER NOT NULL"}},
      {"UNIQUE dropped",
       "",
       {"outbox", "client_ref TEXT NOT NULL UNIQUE", "client_ref TEXT NOT NULL"},
       {"outbox.client_ref: the store has TEXT NOT NULL, the backup declares TEXT NOT NULL "
        "UNIQUE"}},
      {"the key's order",
       "",
       {"api_snapshots", "PRIMARY KEY (business_id, path)", "PRIMARY KEY (path, business_id)"},
       {"api_snapshots.business_id: the store has TEXT NOT NULL PRIMARY KEY 2, the backup "
        "declares TEXT NOT NULL PRIMARY KEY 1",
        "api_snapshots.path: the store has TEXT NOT NULL PRIMARY KEY 1, the backup declares TEXT "
        "NOT NULL PRIMARY KEY 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Db db = test::migrated_memory_db();
    test::migrate_further(db, c.change, c.redeclared);
    EXPECT_EQ(declaration_differences(db, data_tables()), c.differences);
  }
}

// The kinds the backup's rows are written and read with follow the columns:
// a NOT NULL column never takes NULL from a file, a nullable one is never
// read as required text, and numbers go to INTEGER columns.
TEST(BackupSchema, TheRowsKindsFitTheStoresColumns) {
  const BackupTable* customers = find_backup_table("customers");
  ASSERT_NE(customers, nullptr);
  struct Case {
    const char* column;
    ValueKind kind;
    const char* difference;
  } cases[] = {
      {"credit_limit_minor", ValueKind::Integer,
       "customers.credit_limit_minor: rows carry an integer for INTEGER"},
      {"name", ValueKind::OptionalText,
       "customers.name: rows carry text or NULL for TEXT NOT NULL"},
      {"phone", ValueKind::OptionalInteger,
       "customers.phone: rows carry an integer or NULL for TEXT"},
      {"id", ValueKind::Text, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    std::vector<BackupColumn> columns(customers->columns.begin(), customers->columns.end());
    for (BackupColumn& column : columns) {
      if (column.name == c.column) column.kind = c.kind;
    }
    BackupTable changed = *customers;
    changed.columns = columns;
    Db db = test::migrated_memory_db();
    const std::vector<std::string> expected =
        c.difference ? std::vector<std::string>{c.difference} : std::vector<std::string>{};
    EXPECT_EQ(declaration_differences(db, std::span<const BackupTable>(&changed, 1)), expected);
  }
}

}  // namespace
}  // namespace qzt
