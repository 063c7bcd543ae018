// The live SQL backup of one business: the live file "qzt-{slug}-live.sql"
// and the day's dated copy "qzt-{slug}-{YYYY-MM-DD}.sql" in the backup
// folder (the newest 30 dated copies kept), and a copy of the live file in
// the mirror folder when there is one.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backup/export.h"
#include "backup/info.h"
#include "backup/status.h"
#include "db/sqlite.h"

namespace qzt {

inline constexpr std::size_t kDatedCopiesKept = 30;

// True exactly for "qzt-" + slug + "-" + YYYY-MM-DD (digits) + ".sql": the
// dated copies of this slug and no other's, not even of a slug that begins
// with this one ("shop" and "shop-2024").
bool is_dated_copy_name(std::string_view file_name, std::string_view slug);

// Deletes the slug's oldest dated copies in the folder (by name, ascending)
// until `kept` remain. A folder that cannot be listed, an entry that cannot
// be read and a copy that cannot be deleted are passed over.
void prune_dated_copies(const std::filesystem::path& backup_dir, std::string_view slug,
                        std::size_t kept = kDatedCopiesKept);

// One live backup, in order: the backup folder (0700) is created
// ("Couldn't create SQL backup folder: {system error}"); the export is
// streamed into the live file's temporary file (AtomicFile) from the
// store's snapshot reader, or, for a store without one, with the store
// locked; a failure of either (db_error_text, or the file's text) ends the
// backup with no file changed: no copy, no pruning, no mirror, no time
// stored; the live file is committed, its folder synced (a failure ends the
// backup the same way, though the new live file may be in place: it is not
// answered, nor its time stored, until it would survive a power cut); the
// dated copy of `exported_at`'s date is made from it (a failure is logged
// and passed over); the pruning; the mirror copy (a failure, its folder's sync
// included, only leaves `mirror_path` out); then, with the store locked,
// `last_sql_backup_at` (a failure is logged and passed over); and the status, read on
// the reader when there is one (its failure is the backup's, the files
// stay). `between` is handed to the export (export_sql_to).
//
// The store's lock is held only to store the time (and, without a reader,
// for the export's read and the status), so the till and the other commands
// never wait for the export or the files. Two backups must not run at once:
// the caller holds the application's backup lock for the whole call, which
// also keeps an older export from replacing a newer one.
std::expected<BackupStatus, std::string> write_live_backup(
    const SharedDb& store, const std::filesystem::path& backup_dir,
    const std::optional<std::filesystem::path>& mirror_dir, const BackupInfo& info,
    const BetweenReads& between = {});

}  // namespace qzt
