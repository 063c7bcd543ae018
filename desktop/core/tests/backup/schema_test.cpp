// The backup's tables are held to the store's schema: every table and column
// a fresh store has is written to the backup file, or named as left out on
// purpose, and the file's CREATE statements declare the store's columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "backup/tables.h"
#include "support/db_helpers.h"
#include "support/migrated_store.h"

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

}  // namespace
}  // namespace qzt
