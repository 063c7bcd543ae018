#include "legacy/old_db.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "filing/folders.h"
#include "json/json.h"
#include "json/strict.h"
#include "text/unicode.h"

namespace qzt {

namespace {

// Read-write, never created, without SQLite's per-connection mutex: the
// connection belongs to one job.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
constexpr int kBusyWaitMs = 300;

// The build reads names that begin with "file:" as URIs; a relative path
// gets "./" in front so that it always names a file.
std::string file_name(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (path.is_relative()) return "./" + native;
  return native;
}

// The file is outside input: no writes to the schema through SQL, no trust
// in the functions and virtual tables its schema names, no extensions.
void distrust(sqlite3* handle) {
  sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
}

bool is_lock_failure(const DbError& error) {
  const int primary = error.code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::string check_failure_text(const DbError& error) {
  return is_lock_failure(error) ? kLegacyStillOpenText : kLegacyNotADatabaseText;
}

std::optional<std::string> check(Db& db) {
  auto count = db.prepare("SELECT count(*) FROM sqlite_master");
  if (!count) return check_failure_text(count.error());
  if (auto row = count->step(); !row) return check_failure_text(row.error());
  return std::nullopt;
}

// A query that names what the file's schema lacks fails to prepare with
// SQLITE_ERROR: nothing of it is there. Any other failure is the file's.
bool is_missing_in_schema(const DbError& error) { return (error.code & 0xff) == SQLITE_ERROR; }

// The first column of the query's first row as text, with `first` bound as
// ?1 when given; none for no row, another storage class or a query that
// names what the schema lacks.
LegacyRead<std::optional<std::string>> first_text(
    Db& old, std::string_view sql, std::optional<std::string_view> first = std::nullopt) {
  auto select = old.prepare(sql);
  if (!select) {
    if (is_missing_in_schema(select.error())) return std::nullopt;
    return std::unexpected(std::move(select.error().message));
  }
  if (first) select->bind(1, *first);
  auto row = select->step();
  if (!row) return std::unexpected(std::move(row.error().message));
  if (!*row) return std::nullopt;
  auto text = select->text(0);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::expected<Db, std::string> open_legacy_db(const std::filesystem::path& path) {
  const std::string& native = path.native();
  auto cannot_open = [&](std::string_view reason) {
    return std::unexpected(fmt::format("couldn't open {}: {}", display_text(path), reason));
  };
  if (native.find('\0') != std::string::npos) return cannot_open("the path holds a NUL character");
  if (!is_valid_utf8(native)) return cannot_open("the path isn't valid Unicode");

  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(file_name(path).c_str(), &handle, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    const std::string reason = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    sqlite3_close_v2(handle);
    return cannot_open(reason);
  }
  Db db(handle);
  sqlite3_extended_result_codes(handle, 1);
  distrust(handle);
  sqlite3_busy_timeout(handle, kBusyWaitMs);  // a failure only shortens the wait
  if (auto failed = check(db)) return std::unexpected(std::move(*failed));
  return db;
}

LegacyRead<bool> legacy_table_exists(Db& old, std::string_view table) {
  auto select = old.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1");
  if (!select) return std::unexpected(std::move(select.error().message));
  auto row = select->bind(1, table).step();
  if (!row) return std::unexpected(std::move(row.error().message));
  return *row;
}

LegacyRead<bool> legacy_has_column(Db& old, std::string_view table, std::string_view column) {
  auto info = old.prepare(fmt::format("PRAGMA table_info({})", table));
  if (!info) return std::unexpected(std::move(info.error().message));
  bool found = false;
  for (;;) {
    auto row = info->step();
    if (!row) return std::unexpected(std::move(row.error().message));
    if (!*row) return found;
    auto name = info->text(1);
    if (!name) return false;  // the listing fails as a whole
    if (*name == column) found = true;
  }
}

LegacyRead<std::string> legacy_column_or_null(Db& old, std::string_view table,
                                              std::string_view column) {
  auto has = legacy_has_column(old, table, column);
  if (!has) return std::unexpected(std::move(has.error()));
  return *has ? std::string(column) : std::string("NULL");
}

LegacyRead<std::optional<std::string>> legacy_meta_get(Db& old, std::string_view key) {
  auto exists = legacy_table_exists(old, "meta");
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return std::nullopt;
  auto value = first_text(old, "SELECT value FROM meta WHERE key = ?1", key);
  if (!value) return value;
  if (*value && (*value)->empty()) return std::nullopt;
  return value;
}

LegacyRead<std::optional<std::string>> legacy_business_id(Db& old) {
  auto me = legacy_meta_get(old, "me_json");
  if (!me || !*me) return me;
  auto parsed = json::parse_value(**me);
  if (!parsed) return std::nullopt;
  const nlohmann::json* business = json::find_member(*parsed, "active_business");
  const nlohmann::json* id = business ? json::find_member(*business, "id") : nullptr;
  if (!id || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

int64_t count_legacy_rows(Db& old, std::string_view table, std::string_view status) {
  if (!legacy_table_exists(old, table).value_or(false)) return 0;
  auto count = old.prepare(fmt::format("SELECT count(*) FROM {} WHERE status = ?1", table));
  if (!count) return 0;
  auto row = count->bind(1, status).step();
  if (!row || !*row) return 0;
  return count->integer(0).value_or(0);
}

LegacyRead<std::optional<std::string>> legacy_first_money_location(Db& old) {
  auto exists = legacy_table_exists(old, "money_locations");
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return std::nullopt;
  return first_text(old, "SELECT id FROM money_locations ORDER BY rowid LIMIT 1");
}

}  // namespace qzt
