// The meta table of the user's store: one text value per key (session,
// PIN record, device settings, sync state, counters), its columns named once
// (kMetaColumns, db/columns.h) and its one writer. The keys in use are in
// db/meta_keys.h. The functions run with the caller's store lock, inside or
// outside the caller's transaction.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "db/columns.h"
#include "db/sqlite.h"

namespace qzt {

inline constexpr std::string_view kMetaTable = "meta";

// A `meta` row, in the table's column order.
struct MetaRow {
  std::string key;
  std::optional<std::string> value;
};

// A read is asked by the key and reads the value.
inline constexpr auto kMetaColumns = std::make_tuple(
    key_column("key", "TEXT PRIMARY KEY", &MetaRow::key), column("value", "TEXT", &MetaRow::value));

// The value of a key; none when the key was never written or holds NULL. A
// value that is not text, or not valid UTF-8, is a DbError.
DbResult<std::optional<std::string>> meta_get(Db& db, std::string_view key);

// Inserts the key or replaces its value; no value writes NULL.
DbResult<> meta_set(Db& db, std::string_view key, std::optional<std::string_view> value);

// The insert of the named columns (key, value), in the order their values
// are bound, replacing a row of the same key when `replace` is set: for an
// import that names its columns, which it has checked. None when a name is
// none of the table's columns.
std::optional<std::string> meta_insert_sql(std::span<const std::string_view> names, bool replace);

}  // namespace qzt
