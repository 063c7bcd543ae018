/*
 * Reads and writes single rows of the table through statements whose text is generated from
 * kMetaColumns, so a column change there reaches all three functions.
 */
#include "db/meta.h"

#include <fmt/format.h>

#include "db/row_reader.h"

namespace qzt {

DbResult<std::optional<std::string>> meta_get(Db& db, std::string_view key) {
  // Built on the first call and reused, since the text depends on constants alone.
  static const std::string sql = fmt::format("SELECT {} FROM {} WHERE key = ?1",
                                             select_list(kMetaColumns, "", ""), kMetaTable);
  auto select = db.cached(sql);
  if (!select) return std::unexpected(select.error());
  auto found = select->bind(1, key).step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<std::string>();
  RowReader read(*select);
  MetaRow row;
  read_selected(read, row, kMetaColumns);
  // A value of the wrong kind surfaces here, so the row must not be used before this check.
  auto read_row = read.finish(std::move(row));
  if (!read_row) return std::unexpected(read_row.error());
  return std::move(read_row->value);
}

DbResult<> meta_set(Db& db, std::string_view key, std::optional<std::string_view> value) {
  // On a conflict the existing row is updated in place, not deleted and inserted anew.
  static const std::string sql = insert_sql("", kMetaTable, inserted_names(kMetaColumns)) +
                                 "\nON CONFLICT(key) DO UPDATE SET value = excluded.value";
  MetaRow row{std::string(key), value ? std::optional<std::string>(*value) : std::nullopt};
  return insert_row(db, sql, row, kMetaColumns);
}

std::optional<std::string> meta_insert_sql(std::span<const std::string_view> names, bool replace) {
  // Without the replace clause, a key already in the table makes the insert fail on its primary
  // key.
  return checked_insert_sql(replace ? "OR REPLACE " : "", kMetaTable, inserted_names(kMetaColumns),
                            names);
}

}  // namespace qzt
