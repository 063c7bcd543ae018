#include "local_cache/snapshots.h"

#include "db/columns.h"
#include "db/row_reader.h"
#include "json/json.h"
#include "json/json_text.h"

namespace qzt {

std::string_view path_without_query(std::string_view path) {
  return path.substr(0, path.find('?'));
}

bool is_auth_path(std::string_view path) { return path == "/auth" || path.starts_with("/auth/"); }

DbResult<> save_snapshot(Db& db, std::string_view business_id, std::string_view path,
                         const nlohmann::json& value, std::string_view updated_at) {
  auto upsert = db.cached(
      "INSERT INTO api_snapshots (business_id, path, data_json, updated_at)\n"
      "VALUES (?1, ?2, ?3, ?4)\n"
      "ON CONFLICT(business_id, path) DO UPDATE SET data_json = excluded.data_json,"
      " updated_at = excluded.updated_at");
  if (!upsert) return std::unexpected(upsert.error());
  return upsert->bind(1, business_id)
      .bind(2, path)
      .bind(3, json_text(value))
      .bind(4, updated_at)
      .run();
}

DbResult<std::vector<ApiSnapshot>> list_snapshots(Db& db, std::string_view business_id) {
  return select_rows<ApiSnapshot>(
      db, "SELECT path, data_json FROM api_snapshots WHERE business_id = ?1 ORDER BY path",
      business_id, [](const Statement& row) -> DbResult<ApiSnapshot> {
        RowReader read(row);
        ApiSnapshot snapshot;
        snapshot.path = read.text();
        const std::string text = read.text();
        auto value = json::parse_value(text);
        if (value) snapshot.value = std::move(*value);
        return read.finish(std::move(snapshot));
      });
}

std::string snapshot_insert_sql(std::span<const std::string_view> names, bool replace) {
  return insert_sql(replace ? "OR REPLACE " : "", "api_snapshots", names);
}

}  // namespace qzt
