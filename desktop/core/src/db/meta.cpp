#include "db/meta.h"

#include "db/columns.h"

namespace qzt {

DbResult<std::optional<std::string>> meta_get(Db& db, std::string_view key) {
  auto select = db.cached("SELECT value FROM meta WHERE key = ?1");
  if (!select) return std::unexpected(select.error());
  auto row = select->bind(1, key).step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return select->optional_text(0);
}

DbResult<> meta_set(Db& db, std::string_view key, std::optional<std::string_view> value) {
  auto upsert = db.cached(
      "INSERT INTO meta (key, value) VALUES (?1, ?2)\n"
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!upsert) return std::unexpected(upsert.error());
  return upsert->bind(1, key).bind(2, value).run();
}

std::string meta_insert_sql(std::span<const std::string_view> names, bool replace) {
  return insert_sql(replace ? "OR REPLACE " : "", "meta", names);
}

}  // namespace qzt
