/*
 * Stores the interface's answers as JSON text, one row per business and path, and lists them again
 * as parsed values. The path helpers are separate from the writing: save_snapshot() neither cuts
 * nor checks a path, so its caller does both first.
 */
#include "local_cache/snapshots.h"

#include <fmt/format.h>

#include "db/row_reader.h"
#include "json/json.h"
#include "json/json_text.h"

namespace qzt {

std::string_view path_without_query(std::string_view path) {
  // Without a "?" find() gives npos and substr() keeps everything; "/products?page=2" becomes
  // "/products". The result points into the caller's text and must not outlive it.
  return path.substr(0, path.find('?'));
}

// "/auth/login" matches and "/authors" does not. "/auth?x=1" does not match either, so the query
// has to be cut off before asking.
bool is_auth_path(std::string_view path) { return path == "/auth" || path.starts_with("/auth/"); }

DbResult<> save_snapshot(Db& db, std::string_view business_id, std::string_view path,
                         const nlohmann::json& value, std::string_view updated_at) {
  static const std::string sql =
      insert_sql("", kSnapshotsTable, inserted_names(kSnapshotColumns)) +
      "\nON CONFLICT(business_id, path) DO UPDATE SET data_json = excluded.data_json,"
      " updated_at = excluded.updated_at";
  const SnapshotRow row{std::string(business_id), std::string(path), json_text(value),
                        std::string(updated_at)};
  return insert_row(db, sql, row, kSnapshotColumns);
}

DbResult<std::vector<ApiSnapshot>> list_snapshots(Db& db, std::string_view business_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM {} WHERE business_id = ?1 ORDER BY path",
                  select_list(kSnapshotColumns, "", ""), kSnapshotsTable);
  return select_rows<ApiSnapshot>(db, sql, business_id,
                                  [](const Statement& selected) -> DbResult<ApiSnapshot> {
                                    RowReader read(selected);
                                    SnapshotRow row;
                                    read_selected(read, row, kSnapshotColumns);
                                    auto read_row = read.finish(std::move(row));
                                    // A column that cannot be read ends the whole list, unlike a
                                    // text that does not parse, which only leaves its value at the
                                    // default null.
                                    if (!read_row) return std::unexpected(read_row.error());
                                    ApiSnapshot snapshot;
                                    snapshot.path = std::move(read_row->path);
                                    if (auto value = json::parse_value(read_row->data_json))
                                      snapshot.value = std::move(*value);
                                    return snapshot;
                                  });
}

std::optional<std::string> snapshot_insert_sql(std::span<const std::string_view> names,
                                               bool replace) {
  return checked_insert_sql(replace ? "OR REPLACE " : "", kSnapshotsTable,
                            inserted_names(kSnapshotColumns), names);
}

}  // namespace qzt
