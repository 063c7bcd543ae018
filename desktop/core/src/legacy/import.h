// Importing the previous version's work into the signed-in user's store, in
// one transaction: its queued sales (with `sales` rows numbered "V037-001"
// on), the queued writes of its four other pending tables, its held tickets
// ("v037-" + the old id) and, when the store has none, its network printer.
// Every write keeps its old client reference and time stamp, so the server's
// idempotency keys stay the same and a second run over the same data adds
// nothing; each held ticket taken in is remembered (meta_key::v037_held), so
// that a second run does not hold again a ticket taken back since. The old file is held
// (hold_legacy_db) from the first read until after the rename: no other program can commit to it
// meanwhile, and the run refuses a file that another connection holds open in WAL mode. After the
// commit, still holding it, the old file is renamed to "qzt.db.migrated"
// (its "-wal" and "-shm" companions alike) and the folder synced, so that it
// is not offered again, also after a power cut, and a late write of the old
// program fails rather than landing in it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "json/json.h"

namespace qzt {

struct LegacyImportResult {
  int64_t sales = 0;         // queued sales newly in the outbox
  int64_t other_writes = 0;  // rows of the four other pending tables newly queued
  int64_t held = 0;          // held tickets inserted
  bool printer = false;      // the old printer was written to device:printer
  int64_t already_here = 0;  // pending rows whose client_ref the outbox held already
  int64_t skipped = 0;       // pending rows that could never be sent; they stay in the old file
  std::optional<std::string> renamed_to;  // the old file's new path, as display text
  bool operator==(const LegacyImportResult&) const = default;
};

constexpr auto json_record(json::of<LegacyImportResult>) {
  using R = LegacyImportResult;
  return json::record(
      "LegacyImportResult", json::field("sales", &R::sales),
      json::field("other_writes", &R::other_writes), json::field("held", &R::held),
      json::field("printer", &R::printer), json::field("already_here", &R::already_here),
      json::field("skipped", &R::skipped), json::field("renamed_to", &R::renamed_to));
}

inline constexpr char kLegacyRenameFailedPrefix[] = "Imported, but couldn't rename the old file: ";

// Runs the import with the store locked by the caller. A pending row with an
// unqueueable_reason (no client reference that can be sent, an id that
// cannot be one path segment) is logged and counted in `skipped`; a sale
// skipped so still takes its number. Rows are filed under their own
// non-empty `business_id`, else under the old session's business when it
// names one (an empty one counts as none), else under `business_id`.
// Failures, all with the store as it was and the old file under its name:
// hold_legacy_db()'s texts (kLegacyStillOpenText when the old file cannot be
// held, kLegacyDamagedPrefix + the check's finding for a damaged file);
// kLegacyStillOpenText also for another program's lock met later; "A queued
// sale ({ref}) is unreadable" for a sale payload that is neither a JSON
// object nor null; db_error_text() for the `sales` insert and the meta reads
// and writes; SQLite's own text for everything else, a failure while reading
// an old table included. When `rename_old_file` is set and the rename fails
// after the commit, the answer is kLegacyRenameFailedPrefix + the system's
// text (also when the folder cannot be synced after it), and the import
// stays.
std::expected<LegacyImportResult, std::string> import_legacy(const std::filesystem::path& path,
                                                             Db& store,
                                                             std::string_view business_id,
                                                             std::string_view now,
                                                             bool rename_old_file);

// A port written as decimal digits with an optional leading "+", 0 to 65535;
// none for anything else (empty, a sign alone, "-", spaces, letters, more).
std::optional<uint16_t> parse_printer_port(std::string_view text);

}  // namespace qzt
