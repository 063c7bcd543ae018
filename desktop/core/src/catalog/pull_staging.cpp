#include "catalog/pull_staging.h"

#include <fmt/format.h>

#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "db/row_reader.h"

namespace qzt {

namespace {

struct IndexSql {
  std::string name;
  std::string sql;
};

DbResult<std::optional<std::string>> table_sql(Db& db, std::string_view table) {
  auto select = db.cached("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  if (!select) return std::unexpected(select.error());
  select->bind(1, table);
  return first_row<std::string>(*select, [](const Statement& row) { return row.text(0); });
}

// The table's own indexes with their CREATE statements (SQLite's indexes of
// its keys have none and go with the table).
DbResult<std::vector<IndexSql>> index_sqls(Db& db, std::string_view table) {
  return select_rows<IndexSql>(db,
                               "SELECT name, sql FROM sqlite_schema WHERE type = 'index'"
                               " AND tbl_name = ?1 AND sql IS NOT NULL ORDER BY name",
                               table, [](const Statement& row) {
                                 RowReader read(row);
                                 IndexSql index;
                                 index.name = read.text();
                                 index.sql = read.text();
                                 return read.finish(std::move(index));
                               });
}

// `sql` with its one reference to `from` (after `lead`, in quotes or not)
// made `to`; none when it has no such reference.
std::optional<std::string> retarget(const std::string& sql, const char* lead,
                                    std::string_view from, std::string_view to) {
  const std::regex pattern(fmt::format(R"re(({})("?)(\w+)\2)re", lead), std::regex::icase);
  std::smatch match;
  if (!std::regex_search(sql, match, pattern) || match[3].length() != std::ssize(from) ||
      sqlite3_strnicmp(match[3].str().c_str(), std::string(from).c_str(),
                       static_cast<int>(from.size())) != 0) {
    return std::nullopt;
  }
  return match.prefix().str() + match[1].str() + std::string(to) + match.suffix().str();
}

std::optional<std::string> retarget_table(const std::string& sql, std::string_view to,
                                          std::string_view from) {
  if (!sql.starts_with("CREATE TABLE ")) return std::nullopt;
  return retarget(sql, R"(^CREATE\s+TABLE\s+)", from, to);
}

std::optional<std::string> retarget_index(const std::string& sql, std::string_view from,
                                          std::string_view to) {
  return retarget(sql, R"(\bON\s+)", from, to);
}

DbResult<bool> exists(Db& db, std::string_view table) {
  auto sql = table_sql(db, table);
  if (!sql) return std::unexpected(std::move(sql.error()));
  return sql->has_value();
}

// Whether a trigger or a view names the table (a rename would carry or
// rewrite it), by a plain search of their text.
DbResult<bool> named_elsewhere(Db& db, std::string_view table) {
  auto select = db.cached(
      "SELECT count(*) FROM sqlite_schema WHERE type IN ('trigger', 'view')"
      " AND (tbl_name = ?1 COLLATE NOCASE OR instr(lower(sql), lower(?1)) > 0)");
  if (!select) return std::unexpected(select.error());
  select->bind(1, table);
  auto row = select->step();
  if (!row) return std::unexpected(row.error());
  auto count = select->integer(0);
  if (!count) return std::unexpected(count.error());
  return *count > 0;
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
  auto named = named_elsewhere(db, table);
  if (!named) return std::unexpected(std::move(named.error()));
  if (*named) return false;
  auto declared = table_sql(db, table);
  if (!declared) return std::unexpected(std::move(declared.error()));
  if (!*declared) return false;
  auto create = retarget_table(**declared, staged, table);
  auto indexes = index_sqls(db, table);
  if (!indexes) return std::unexpected(std::move(indexes.error()));
  std::vector<std::string> moved;
  for (const IndexSql& index : *indexes) {
    auto on_staged = retarget_index(index.sql, table, staged);
    if (!on_staged) return false;
    moved.push_back(std::move(*on_staged));
  }
  if (!create) return false;
  if (auto ok = exec(db, *create); !ok) return std::unexpected(ok.error());
  for (size_t i = 0; i < moved.size(); ++i) {
    if (auto ok = exec(db, fmt::format("DROP INDEX \"{}\"", (*indexes)[i].name)); !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = exec(db, moved[i]); !ok) return std::unexpected(ok.error());
  }
  return true;
}

DbResult<> swap_staged(Db& db, std::string_view table) {
  if (auto ok = exec(db, fmt::format("ALTER TABLE {} RENAME TO {}", table, retired_name(table)));
      !ok) {
    return ok;
  }
  return exec(db, fmt::format("ALTER TABLE {} RENAME TO {}", staged_name(table), table));
}

DbResult<bool> clear_staging_step(Db& db, std::string_view table, int64_t rows) {
  for (const bool staged : {true, false}) {
    const std::string name = staged ? staged_name(table) : retired_name(table);
    auto there = exists(db, name);
    if (!there) return std::unexpected(std::move(there.error()));
    if (!*there) continue;
    auto tx = Transaction::write(db);
    if (!tx) return std::unexpected(tx.error());
    auto emptied = run_bound(db,
                             fmt::format("DELETE FROM {0} WHERE rowid IN"
                                         " (SELECT rowid FROM {0} ORDER BY rowid LIMIT ?1)",
                                         name),
                             rows);
    if (!emptied) return std::unexpected(emptied.error());
    if (db.changes() == 0) {
      std::vector<IndexSql> indexes;
      if (staged) {
        auto found = index_sqls(db, name);
        if (!found) return std::unexpected(std::move(found.error()));
        indexes = std::move(*found);
      }
      if (auto ok = exec(db, fmt::format("DROP TABLE {}", name)); !ok) {
        return std::unexpected(ok.error());
      }
      // The indexes the table gave its staged table come back to it.
      for (const IndexSql& index : indexes) {
        auto on_table = retarget_index(index.sql, name, table);
        if (!on_table) continue;
        if (auto ok = exec(db, *on_table); !ok) return std::unexpected(ok.error());
      }
    }
    if (auto ok = tx->commit(); !ok) return std::unexpected(ok.error());
    return true;
  }
  return false;
}

}  // namespace qzt
