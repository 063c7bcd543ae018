// Cached answers of the web interface, one per business and API path, in
// `api_snapshots`: the last JSON value the interface saw for a path (a GET's
// answer), or, under "mutation:" + method + ":" + path, the result of its
// last write there. The values go out with the SQL backups and come back to
// the interface after an import, whose rows go in by this module's insert.
// The table's columns are named once (kSnapshotColumns, db/columns.h).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/columns.h"
#include "db/sqlite.h"

namespace qzt {

inline constexpr std::string_view kSnapshotsTable = "api_snapshots";

// An `api_snapshots` row, in the table's column order.
struct SnapshotRow {
  std::string business_id;
  std::string path;
  std::string data_json;  // the value as JSON text
  std::string updated_at;
};

// A read is asked by the business and reads the path and the value; the
// time is written and not read.
inline constexpr auto kSnapshotColumns =
    std::make_tuple(key_column("business_id", "TEXT NOT NULL", &SnapshotRow::business_id),
                    column("path", "TEXT NOT NULL", &SnapshotRow::path),
                    column("data_json", "TEXT NOT NULL", &SnapshotRow::data_json),
                    key_column("updated_at", "TEXT NOT NULL", &SnapshotRow::updated_at));

// The table's key, one row per business and path.
inline constexpr std::string_view kSnapshotsKey = "PRIMARY KEY (business_id, path)";

// One cached answer.
struct ApiSnapshot {
  std::string path;
  nlohmann::json value;  // null when the stored text is not JSON
  bool operator==(const ApiSnapshot&) const = default;
};

// The path up to, not including, its first "?" (all of it without one):
// every page or filter of one path shares one snapshot.
std::string_view path_without_query(std::string_view path);

// True for the sign-in family of paths, "/auth" and everything below
// "/auth/": their answers carry the user's record and tokens, which must
// never be kept in the store or its plaintext backups. Exact, no decoding.
bool is_auth_path(std::string_view path);

// Stores the value as compact JSON text (null as "null") under the path,
// replacing the business's earlier snapshot of it, stamped `updated_at`.
// Keeps whatever path it is given: callers leave out is_auth_path() paths.
DbResult<> save_snapshot(Db& db, std::string_view business_id, std::string_view path,
                         const nlohmann::json& value, std::string_view updated_at);

// Every snapshot of the business, ordered by path (byte order), each value
// parsed from its stored text; a text that does not parse gives null and the
// snapshot is still listed. A column of the wrong storage class fails the
// whole list. Runs under the caller's store lock; the SQL backup import
// hands the result back to the interface as [path, value] pairs.
DbResult<std::vector<ApiSnapshot>> list_snapshots(Db& db, std::string_view business_id);

// The insert of the named columns of `api_snapshots`, in the order their
// values are bound, replacing a row of the same business and path when
// `replace` is set: for an import that names its columns, which it has
// checked. None when a name is none of the table's columns.
std::optional<std::string> snapshot_insert_sql(std::span<const std::string_view> names,
                                               bool replace);

}  // namespace qzt
