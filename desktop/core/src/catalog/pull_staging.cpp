#include "catalog/pull_staging.h"

#include <fmt/format.h>

#include <optional>
#include <regex>
#include <string>
#include <utility>

#include "db/row_reader.h"

namespace qzt {

namespace {

DbResult<std::optional<std::string>> table_sql(Db& db, std::string_view table) {
  auto select = db.cached("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  if (!select) return std::unexpected(select.error());
  select->bind(1, table);
  return first_row<std::string>(*select, [](const Statement& row) { return row.text(0); });
}

// Whether the count that `count_sql` selects, with the table as ?1, is above 0.
DbResult<bool> any_of(Db& db, const char* count_sql, std::string_view table) {
  auto select = db.cached(count_sql);
  if (!select) return std::unexpected(select.error());
  select->bind(1, table);
  auto count = first_row<int64_t>(*select, [](const Statement& row) { return row.integer(0); });
  if (!count) return std::unexpected(std::move(count.error()));
  return count->value_or(0) > 0;
}

// Whether the table has an index of its own (SQLite's indexes of its keys
// have no CREATE statement and go with the table).
DbResult<bool> has_own_index(Db& db, std::string_view table) {
  return any_of(db,
                "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND tbl_name = ?1"
                " AND sql IS NOT NULL",
                table);
}

// Whether a trigger or a view names the table (a rename would carry or
// rewrite it), by a plain search of their text.
DbResult<bool> named_elsewhere(Db& db, std::string_view table) {
  return any_of(db,
                "SELECT count(*) FROM sqlite_schema WHERE type IN ('trigger', 'view')"
                " AND (tbl_name = ?1 COLLATE NOCASE OR instr(lower(sql), lower(?1)) > 0)",
                table);
}

// The table's declaration made that of `to`; none unless it starts with
// "CREATE TABLE" and the table's name (in quotes or not).
std::optional<std::string> retarget(const std::string& sql, std::string_view from,
                                    std::string_view to) {
  static const std::regex pattern(R"re(^(CREATE\s+TABLE\s+)("?)(\w+)\2)re", std::regex::icase);
  std::smatch match;
  if (!sql.starts_with("CREATE TABLE ") || !std::regex_search(sql, match, pattern) ||
      match[3].length() != std::ssize(from) ||
      sqlite3_strnicmp(match[3].str().c_str(), std::string(from).c_str(),
                       static_cast<int>(from.size())) != 0) {
    return std::nullopt;
  }
  return match.prefix().str() + match[1].str() + std::string(to) + match.suffix().str();
}

DbResult<bool> exists(Db& db, std::string_view table) {
  auto sql = table_sql(db, table);
  if (!sql) return std::unexpected(std::move(sql.error()));
  return sql->has_value();
}

DbResult<> exec(Db& db, const std::string& sql) { return db.exec(sql.c_str()); }

}  // namespace

std::string staged_name(std::string_view table) { return fmt::format("{}_staged", table); }
std::string retired_name(std::string_view table) { return fmt::format("{}_retired", table); }

DbResult<bool> begin_staging(Db& db, std::string_view table) {
  const std::string staged = staged_name(table);
  for (const std::string& name : {staged, retired_name(table)}) {
    auto there = exists(db, name);
    if (!there) return std::unexpected(std::move(there.error()));
    if (*there) return false;
  }
  for (auto refused : {has_own_index, named_elsewhere}) {
    auto found = refused(db, table);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) return false;
  }
  auto declared = table_sql(db, table);
  if (!declared) return std::unexpected(std::move(declared.error()));
  if (!*declared) return false;
  auto create = retarget(**declared, table, staged);
  if (!create) return false;
  if (auto ok = exec(db, *create); !ok) return std::unexpected(ok.error());
  return true;
}

DbResult<> swap_staged(Db& db, std::string_view table) {
  if (auto ok = exec(db, fmt::format("ALTER TABLE {} RENAME TO {}", table, retired_name(table)));
      !ok) {
    return ok;
  }
  return exec(db, fmt::format("ALTER TABLE {} RENAME TO {}", staged_name(table), table));
}

DbResult<bool> staging_left(Db& db, std::string_view table) {
  for (const std::string& name : {staged_name(table), retired_name(table)}) {
    auto there = exists(db, name);
    if (!there || *there) return there;
  }
  return false;
}

DbResult<> clear_staging_step(Db& db, std::string_view table, int64_t rows) {
  for (const std::string& name : {staged_name(table), retired_name(table)}) {
    auto there = exists(db, name);
    if (!there) return std::unexpected(std::move(there.error()));
    if (!*there) continue;
    auto emptied = run_bound(db,
                             fmt::format("DELETE FROM {0} WHERE rowid IN"
                                         " (SELECT rowid FROM {0} ORDER BY rowid LIMIT ?1)",
                                         name),
                             rows);
    if (!emptied || db.changes() > 0) return emptied;
    // Empty: dropping it is a step as short as a delete.
    return exec(db, fmt::format("DROP TABLE {}", name));
  }
  return {};
}

}  // namespace qzt
