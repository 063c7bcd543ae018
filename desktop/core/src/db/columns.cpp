/*
 * Builds INSERT text with numbered parameters from column names, which enter the SQL verbatim; the
 * checked variant first compares them with the table's own list.
 */
#include "db/columns.h"

#include <fmt/format.h>

#include <algorithm>

namespace qzt {

// Verb "OR IGNORE ", table t and names a, b give "INSERT OR IGNORE INTO t (a, b) VALUES (?1, ?2)";
// the verb brings its own trailing space.
std::string insert_sql(std::string_view verb, std::string_view table,
                       std::span<const std::string_view> names) {
  std::string columns;
  std::string params;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      columns += ", ";
      params += ", ";
    }
    columns += names[i];
    params += fmt::format("?{}", i + 1);
  }
  return fmt::format("INSERT {}INTO {} ({}) VALUES ({})", verb, table, columns, params);
}

std::optional<std::string> checked_insert_sql(std::string_view verb, std::string_view table,
                                              std::span<const std::string_view> own,
                                              std::span<const std::string_view> picked) {
  for (std::string_view name : picked) {
    // One unknown name refuses the whole insert.
    if (std::find(own.begin(), own.end(), name) == own.end()) return std::nullopt;
  }
  return insert_sql(verb, table, picked);
}

}  // namespace qzt
