// An owner's column list (db/columns.h) held to the store: the list's own
// columns (stored and key) with their declarations, beside the columns that
// PRAGMA table_info reports for the table, declared as the schema writes
// them ("TEXT PRIMARY KEY", "INTEGER NOT NULL DEFAULT 0", ...).
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "db/columns.h"
#include "db/sqlite.h"
#include "support/db_helpers.h"

namespace qzt::test {

using ColumnDeclarations = std::vector<std::pair<std::string, std::string>>;

template <class Columns>
ColumnDeclarations listed_columns(const Columns& columns) {
  ColumnDeclarations out;
  auto add = [&](const auto& each) {
    if (each.role != ColumnRole::joined) {
      out.emplace_back(std::string(each.name), std::string(each.declaration));
    }
  };
  std::apply([&](const auto&... each) { (add(each), ...); }, columns);
  return out;
}

inline ColumnDeclarations stored_columns(Db& db, std::string_view table) {
  ColumnDeclarations out;
  for (const std::string& line :
       lines_of(db,
                "SELECT name || char(9) || type || iif(pk > 0, ' PRIMARY KEY', '') ||"
                " iif(\"notnull\", ' NOT NULL', '') || iif(dflt_value IS NULL, '',"
                " ' DEFAULT ' || dflt_value) FROM pragma_table_info('" +
                    std::string(table) + "') ORDER BY cid")) {
    const auto tab = line.find('\t');
    out.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
  }
  return out;
}

}  // namespace qzt::test
