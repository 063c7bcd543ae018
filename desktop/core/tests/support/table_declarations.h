// A table's columns as SQLite reads their declarations, for the tests that
// hold a list of columns (an owner's, the SQL backup's) to the migrated store
// or one table to another, and the store as a later migration could leave it:
//   declarations(db, "sales")["tendered_minor"] == "INTEGER"
//   column_declarations(db, "meta") == {{"key", "TEXT PRIMARY KEY 1"}, {"value", "TEXT"}}
//   redeclare(db, "outbox", "status TEXT NOT NULL DEFAULT 'queued'", "status TEXT");
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/columns.h"
#include "db/sqlite.h"
#include "support/db_helpers.h"
#include "support/migrated_store.h"

namespace qzt::test {

using ColumnDeclarations = std::vector<std::pair<std::string, std::string>>;

// Each column of the table in the table's order, with its type, NOT NULL,
// default, place in the primary key, and whether it alone is UNIQUE, as in
// "TEXT NOT NULL DEFAULT 'queued'" or "TEXT PRIMARY KEY 1".
inline ColumnDeclarations column_declarations(Db& db, std::string_view table) {
  const std::string name(table);
  // The UNIQUE constraints (origin 'u') of exactly one column.
  const std::string unique = "EXISTS (SELECT 1 FROM pragma_index_list('" + name +
                             "') AS i WHERE i.\"unique\" AND i.origin = 'u'"
                             " AND (SELECT count(*) FROM pragma_index_info(i.name)) = 1"
                             " AND (SELECT name FROM pragma_index_info(i.name)) = c.name)";
  const std::string sql =
      "SELECT name || ':' || type || iif(\"notnull\", ' NOT NULL', '')"
      " || iif(dflt_value IS NULL, '', ' DEFAULT ' || dflt_value)"
      " || iif(pk > 0, ' PRIMARY KEY ' || pk, '') || iif(" +
      unique + ", ' UNIQUE', '') FROM pragma_table_info('" + name + "') AS c ORDER BY cid";
  ColumnDeclarations columns;
  for (const std::string& line : lines_of(db, sql)) {
    const std::size_t colon = line.find(':');
    columns.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  return columns;
}

// The same by column name.
inline std::map<std::string, std::string> declarations(Db& db, std::string_view table) {
  const ColumnDeclarations columns = column_declarations(db, table);
  return {columns.begin(), columns.end()};
}

// Where `declared` (the columns of `table` as a list declares them, through
// declarations() of a database where the list made it) differs from the
// store: "sales.tip_minor: the store has INTEGER, the list declares nothing",
// with `who` ("the list", "the backup") the list's name.
inline std::vector<std::string> declaration_gaps(const std::map<std::string, std::string>& in_store,
                                                 const std::map<std::string, std::string>& declared,
                                                 std::string_view table, std::string_view who) {
  const std::string prefix = std::string(table) + ".";
  std::vector<std::string> out;
  for (const auto& [column, declaration] : in_store) {
    const auto found = declared.find(column);
    const std::string listed = found == declared.end() ? "nothing" : found->second;
    if (listed != declaration) {
      out.push_back(prefix + column + ": the store has " + declaration + ", " + std::string(who) +
                    " declares " + listed);
    }
  }
  for (const auto& [column, declaration] : declared) {
    if (!in_store.contains(column)) {
      out.push_back(prefix + column + ": " + std::string(who) + " declares " + declaration +
                    ", the store has nothing");
    }
  }
  return out;
}

// Whether values of the kind fit a column so declared (declarations()): a
// NOT NULL or key column never takes NULL, a nullable one is never read as
// required, and integers go to INTEGER columns, texts to TEXT ones.
inline bool kind_fits(ValueKind kind, const std::string& declaration) {
  const bool integer = kind == ValueKind::Integer || kind == ValueKind::OptionalInteger;
  const bool optional = kind == ValueKind::OptionalText || kind == ValueKind::OptionalInteger;
  // A key column is never NULL in the program's rows, whatever SQLite allows.
  const bool not_null = declaration.find(" NOT NULL") != std::string::npos ||
                        declaration.find(" PRIMARY KEY") != std::string::npos;
  return declaration.starts_with(integer ? "INTEGER" : "TEXT") && optional != not_null;
}

inline const char* kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::Text:
      return "text";
    case ValueKind::OptionalText:
      return "text or NULL";
    case ValueKind::Integer:
      return "an integer";
    case ValueKind::OptionalInteger:
      return "an integer or NULL";
  }
  return "?";
}

// The store as a migration would leave it that rebuilds `table` with one
// column declared anew: its CREATE statement with `from` replaced by `to`.
inline void redeclare(Db& db, std::string_view table, std::string_view from, std::string_view to) {
  const std::string name(table);
  std::string create = text_of(db, "SELECT sql FROM sqlite_schema WHERE name = '" + name + "'");
  const std::size_t at = create.find(from);
  ASSERT_NE(at, std::string::npos) << create;
  create.replace(at, from.size(), to);
  exec_ok(db, "ALTER TABLE " + name + " RENAME TO old_" + name + "; " + create +
                  "; DROP TABLE old_" + name);
}

// One column declared anew by a rebuild of its table (redeclare()).
struct Redeclared {
  const char* table;
  const char* from;  // in its CREATE statement
  const char* to;
};

// What one more migration does to the store: `change` run on it (when not
// empty), then the rebuild (when it names a table).
inline void migrate_further(Db& db, const char* change, const Redeclared& redeclared) {
  if (*change) exec_ok(db, change);
  if (redeclared.table) redeclare(db, redeclared.table, redeclared.from, redeclared.to);
}

}  // namespace qzt::test
