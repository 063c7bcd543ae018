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
// ("Couldn't create SQL backup folder: {system error}"); with the store
// locked, the export text is built (its failure: db_error_text) and the lock
// released; the live file is written with write_file_atomic (its failure
// ends the backup: no copy, no pruning, no mirror, no time stored); the
// dated copy of `exported_at`'s date (a failure is passed over); the
// pruning; the mirror copy (a failure only leaves `mirror_path` out); then,
// with the store locked again, `last_sql_backup_at` (a failure is passed
// over) and the status (its failure is the backup's, the files stay).
//
// The store's lock is not held while the files are written, so the till and
// the other commands wait only for the export's read. Two backups must not
// run at once: the caller holds the application's backup lock for the whole
// call, which also keeps an older export from replacing a newer one.
std::expected<BackupStatus, std::string> write_live_backup(
    const SharedDb& store, const std::filesystem::path& backup_dir,
    const std::optional<std::filesystem::path>& mirror_dir, const BackupInfo& info);

}  // namespace qzt
