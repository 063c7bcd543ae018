// A database's content as lines of text, so that two readers of one file
// (the store and the real SQLCipher) can be compared line by line: the
// schema, then every row of every table in rowid order, each value quoted as
// an SQL literal.
#pragma once

#include <string>
#include <vector>

#include "db/sqlite.h"
#include "support/db_helpers.h"

namespace qzt::test {

// One query per table (and one for the schema), each answering one text per
// row. Built from the schema that `db` sees.
inline std::vector<std::string> dump_queries(Db& db) {
  std::vector<std::string> queries{
      "SELECT type || '|' || name || '|' || tbl_name || '|' || "
      "replace(ifnull(sql, ''), char(10), ' ') FROM sqlite_master ORDER BY name"};
  for (const auto& table :
       lines_of(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    std::string row = "'" + table + "'";
    for (const auto& column :
         lines_of(db, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid")) {
      row += " || '|' || quote(\"" + column + "\")";
    }
    queries.push_back("SELECT " + row + " FROM \"" + table + "\" ORDER BY rowid");
  }
  return queries;
}

// The lines the queries answer on `db`, in order.
inline std::vector<std::string> dump(Db& db, const std::vector<std::string>& queries) {
  std::vector<std::string> lines;
  for (const auto& query : queries) {
    auto rows = lines_of(db, query);
    lines.insert(lines.end(), rows.begin(), rows.end());
  }
  return lines;
}

// The same queries as a script, one statement each.
inline std::string script_of(const std::vector<std::string>& queries) {
  std::string script;
  for (const auto& query : queries) script += query + ";\n";
  return script;
}

}  // namespace qzt::test
