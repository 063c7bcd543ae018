#include "legacy/old_db.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "files.h"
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

// The first finding of a check's answer, without the line naming the
// database that SQLite puts before the findings of an attached one.
std::string first_finding(std::string text) {
  constexpr std::string_view kHeading = "*** in database main ***\n";
  if (text.starts_with(kHeading)) text.erase(0, kHeading.size());
  if (const size_t end = text.find('\n'); end != std::string::npos) text.resize(end);
  return text;
}

// SQLite's check of every page, index and constraint of the file, stopping
// at its first finding; none when it answers "ok".
std::optional<std::string> damage(Db& old) {
  auto check = old.prepare("PRAGMA integrity_check(1)");
  if (!check) return legacy_error_text(check.error());
  auto row = check->step();
  if (!row) {
    if (is_lock_failure(row.error())) return std::string(kLegacyStillOpenText);
    return kLegacyDamagedPrefix + row.error().message;
  }
  auto answer = *row ? check->text(0) : DbResult<std::string>(std::string("no answer"));
  if (!answer) return kLegacyDamagedPrefix + answer.error().message;
  if (*answer == "ok") return std::nullopt;
  return kLegacyDamagedPrefix + first_finding(std::move(*answer));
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
    return std::unexpected(legacy_error_text(select.error()));
  }
  if (first) select->bind(1, *first);
  auto row = select->step();
  if (!row) return std::unexpected(legacy_error_text(row.error()));
  if (!*row) return std::nullopt;
  auto text = select->text(0);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::string legacy_error_text(const DbError& error) {
  return is_lock_failure(error) ? kLegacyStillOpenText : error.message;
}

std::expected<Db, std::string> open_legacy_db(const std::filesystem::path& path, LegacyHold hold) {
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
  // Set before the first read, so that in WAL mode the connection keeps its
  // wal-index in its own memory and takes the file's exclusive lock.
  if (hold == LegacyHold::Sole && !db.exec("PRAGMA locking_mode = EXCLUSIVE")) {
    return std::unexpected(kLegacyNotADatabaseText);
  }
  if (auto failed = check(db)) return std::unexpected(std::move(*failed));
  return db;
}

std::expected<Db, std::string> hold_legacy_db(const std::filesystem::path& path) {
  auto opened = open_legacy_db(path, LegacyHold::Sole);
  if (!opened) return opened;
  Db old = std::move(*opened);
  // Its first column is 1 when the checkpoint could not finish; a file in
  // rollback mode answers 0 with nothing to do.
  auto checkpoint = old.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!checkpoint) return std::unexpected(legacy_error_text(checkpoint.error()));
  auto done = checkpoint->step();
  if (!done) return std::unexpected(legacy_error_text(done.error()));
  if (*done && checkpoint->integer(0).value_or(1) != 0) {
    return std::unexpected(kLegacyStillOpenText);
  }
  checkpoint = Statement();
  if (!old.exec("BEGIN IMMEDIATE")) return std::unexpected(kLegacyStillOpenText);
  if (auto damaged = damage(old)) return std::unexpected(std::move(*damaged));
  return old;
}

LegacyRead<bool> legacy_table_exists(Db& old, std::string_view table) {
  auto select = old.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1");
  if (!select) return std::unexpected(legacy_error_text(select.error()));
  auto row = select->bind(1, table).step();
  if (!row) return std::unexpected(legacy_error_text(row.error()));
  return *row;
}

LegacyRead<bool> legacy_has_column(Db& old, std::string_view table, std::string_view column) {
  auto info = old.prepare(fmt::format("PRAGMA table_info({})", table));
  if (!info) return std::unexpected(legacy_error_text(info.error()));
  bool found = false;
  for (;;) {
    auto row = info->step();
    if (!row) return std::unexpected(legacy_error_text(row.error()));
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
