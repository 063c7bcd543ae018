// The previous version's database: a plain SQLite file (no key) that this
// program only reads, apart from the import's hold on it (a lock, and a
// checkpoint that folds a WAL into the file). Its file is outside
// input, so the connection runs in SQLite's defensive mode, trusts nothing in
// its schema and loads no extensions. Every table and every meta key of it is
// optional: after a successful open, the readers here degrade (absent, false,
// 0) for what is not there or not of its kind. A read that fails on the way
// (a damaged page, an I/O error) is a LegacyRead failure with SQLite's own
// text, so that a damaged file never reads like one with less in it; damage
// that reads without an error is what the import's check of the whole file
// (hold_legacy_db) is for.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace qzt {

inline constexpr char kLegacyStillOpenText[] =
    "The old QZT Desktop is still open. Close it, then try again.";
inline constexpr char kLegacyNotADatabaseText[] = "That file isn't a v0.37 database.";
// Followed by the first finding of SQLite's check of the whole file.
inline constexpr char kLegacyDamagedPrefix[] =
    "The old QZT Desktop's data is damaged, so nothing was imported. SQLite's check found: ";

// Whether other programs may go on using the old file while it is open here.
enum class LegacyHold {
  None,  // a summary's read: the old program may go on
  // The import's: from the first read until the connection closes, no other
  // program commits to the file (the lock taken is kept, SQLite's
  // exclusive locking mode), and a file in WAL mode cannot be opened here at
  // all while another connection has it open, since each one holds a shared
  // lock on it for as long as it is open.
  Sole,
};

// Opens the file read-write without ever creating it, with a busy wait of
// 300 ms, and checks it with one read of sqlite_master. Failures, as the user
// sees them: "couldn't open {path}: {reason}" (missing file, a path that is
// not valid Unicode or holds a NUL), kLegacyStillOpenText (another program
// holds a lock), kLegacyNotADatabaseText (any other failure of the check: not
// SQLite, encrypted, damaged). A zero-byte file opens and passes.
std::expected<Db, std::string> open_legacy_db(const std::filesystem::path& path,
                                              LegacyHold hold = LegacyHold::None);

// The old file opened for its import and held until the connection is
// dropped: open_legacy_db() with LegacyHold::Sole; a WAL folded into the
// file (a TRUNCATE checkpoint), so that the file alone holds everything and
// can be renamed whole; a write transaction begun and left open ("BEGIN
// IMMEDIATE"), which keeps every other writer out; then SQLite's check of
// the whole file ("PRAGMA integrity_check"), because a damaged page can
// read without an error, its rows skipped. Failures: open_legacy_db()'s
// texts; kLegacyStillOpenText when the lock, the checkpoint or the
// transaction cannot be had; kLegacyDamagedPrefix + the check's first
// finding for anything but "ok". Every later read on the connection sees
// the file as it was checked.
std::expected<Db, std::string> hold_legacy_db(const std::filesystem::path& path);

// SQLite's text for a failure on the old connection, or kLegacyStillOpenText
// when it is another program's lock (busy or locked).
std::string legacy_error_text(const DbError& error);

// A reading of the old file, or SQLite's text when the file failed under it.
// A query that cannot be prepared because the file's schema lacks what it
// names reads as nothing there; any other failure to prepare or step fails.
template <class T>
using LegacyRead = std::expected<T, std::string>;

// True when the old database has a table (not a view) of that name.
LegacyRead<bool> legacy_table_exists(Db& old, std::string_view table);

// True when the table has a column of exactly that name (same case); false
// also when the table is missing or a column name cannot be read as text.
// `table` is one of the program's own names, never input.
LegacyRead<bool> legacy_has_column(Db& old, std::string_view table, std::string_view column);

// `column` when the table has it, else "NULL": a query's optional column.
LegacyRead<std::string> legacy_column_or_null(Db& old, std::string_view table,
                                              std::string_view column);

// A value of the old `meta` table that is text of at least one character;
// none for a missing table or row, NULL, a number or empty text.
LegacyRead<std::optional<std::string>> legacy_meta_get(Db& old, std::string_view key);

// The old session's active business: the JSON string at
// "/active_business/id" of meta `me_json`, the empty string included; none
// when the value does not parse or the member is missing or not a string.
LegacyRead<std::optional<std::string>> legacy_business_id(Db& old);

// Rows of the table whose `status` is `status`; 0 when the table is missing
// or cannot be counted (no `status` column, any failure: the summary shown
// before an import). `table` is the program's own.
int64_t count_legacy_rows(Db& old, std::string_view table, std::string_view status);

// The `id` of the first row of `money_locations` in rowid order when it is
// text; none for no table, no row or another storage class.
LegacyRead<std::optional<std::string>> legacy_first_money_location(Db& old);

}  // namespace qzt
