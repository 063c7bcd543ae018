// Loading an SQL backup text into the user's store. The text is split into
// statements and every statement is checked before any runs (backup/split.h,
// backup/check.h); the accepted ones then run in file order in one
// transaction, each read into its values (backup/parse.h) and written by the
// program's own statements with the values bound: nothing of the file's text
// is ever run as SQL. Rows are added or replaced by key; rows the file does
// not name stay.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backup/counts.h"
#include "db/sqlite.h"
#include "json/json.h"

namespace qzt {

struct ImportReport {
  uint64_t statements_executed = 0;          // accepted statements; skipped ones do not count
  std::optional<std::string> business_id;    // the file's, else the caller's
  std::optional<std::string> business_name;  // the file's only
  BackupCounts counts;                       // of the target business after the commit
  bool operator==(const ImportReport&) const = default;
};

constexpr auto json_record(json::of<ImportReport>) {
  using R = ImportReport;
  return json::record("ImportReport", json::field("statements_executed", &R::statements_executed),
                      json::field("business_id", &R::business_id),
                      json::field("business_name", &R::business_name),
                      json::field("counts", &R::counts));
}

// Imports the text for the caller's business (the session's active one, or
// none). In order:
//   - no statement: "That SQL file is empty."; a refused statement or an
//     unknown table: the checker's text; only transaction statements:
//     "No QZT backup records were found in that SQL file." (nothing runs);
//   - "BEGIN IMMEDIATE" (its failure: SQLite's message);
//   - each accepted statement, numbered from 1: a CREATE runs nothing of the
//     file (for `qzt_backup_info` the program's own CREATE runs); an INSERT
//     writes its rows. Rows are refused when their values are not of the
//     form and kinds of parse_insert, when an outbox row is not
//     is_importable_outbox_row (is_kind_mismatch is told as such) or counts
//     attempts outside 0 to kMaxOutboxAttempts, when an "id_map:" value is
//     not is_id_map_value, or when a "provisional_seq:" value is a decimal
//     integer outside 0 to kMaxImportedProvisionalSeq, or no decimal integer
//     at all where the store has no counter the till can read. `meta` rows of
//     is_unwritten_meta_key keys are taken and not written, and a
//     "provisional_seq:" counter is never lowered below a stored one. Any
//     failure: "SQL import failed on statement #{n}: {reason}", and the
//     store keeps nothing of the file;
//   - the file's business read back from `qzt_backup_info`; the target is
//     the caller's business, else the file's; a non-empty target is stored
//     as `catalog_business_id` (a failure is logged and passed over);
//   - "COMMIT" (its failure: SQLite's message, rolled back);
//   - the counts of the target (of every business without one): their
//     failure is db_error_text, and the import stays committed.
// The caller holds the store's lock for the whole call.
std::expected<ImportReport, std::string> import_sql(Db& db, std::string_view text,
                                                    std::optional<std::string_view> business_id);

}  // namespace qzt
