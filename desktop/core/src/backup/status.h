// The state of a business's live SQL backup and of the backup folder, as the
// interface shows it: the answer of every live backup, the payload of
// "qzt:sql-backup" and the answer of `backup_status`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "backup/counts.h"
#include "backup/info.h"
#include "db/sqlite.h"
#include "json/json.h"

namespace qzt {

// One SQL file of the backup folder.
struct BackupFile {
  std::string filename;     // as display text; empty when the path has no name
  std::string path;         // the folder joined with the name, as display text
  uint64_t bytes = 0;       // 0 when its metadata cannot be read
  std::string modified_at;  // UTC, whole seconds: YYYY-MM-DDTHH:MM:SSZ; empty when unreadable
  bool is_live = false;     // the name ends in "-live.sql"
  bool operator==(const BackupFile&) const = default;
};

constexpr auto json_record(json::of<BackupFile>) {
  using F = BackupFile;
  return json::record("BackupFile", json::field("filename", &F::filename),
                      json::field("path", &F::path), json::field("bytes", &F::bytes),
                      json::field("modified_at", &F::modified_at),
                      json::field("is_live", &F::is_live));
}

struct BackupStatus {
  std::string backup_dir;
  std::string live_path;  // the business's live file, whether or not it exists
  std::optional<std::string> mirror_path;
  // `last_sql_backup_at` when stored, else the live file's time (whole
  // seconds), else none.
  std::optional<std::string> last_updated_at;
  uint64_t live_bytes = 0;  // 0 when the live file is missing or unreadable
  BackupCounts counts;
  std::vector<BackupFile> files;
  bool operator==(const BackupStatus&) const = default;
};

constexpr auto json_record(json::of<BackupStatus>) {
  using S = BackupStatus;
  return json::record("BackupStatus", json::field("backup_dir", &S::backup_dir),
                      json::field("live_path", &S::live_path),
                      json::field("mirror_path", &S::mirror_path),
                      json::field("last_updated_at", &S::last_updated_at),
                      json::field("live_bytes", &S::live_bytes), json::field("counts", &S::counts),
                      json::field("files", &S::files));
}

// The live file's name for a slug: "qzt-{slug}-live.sql".
std::string live_file_name(const std::string& slug);

// A file time as YYYY-MM-DDTHH:MM:SSZ (UTC, whole seconds).
std::string whole_second_time(int64_t unix_seconds);

// Every entry of the folder whose extension is exactly "sql" (lower case),
// the live files first, then the others, each group by `modified_at`
// descending (text order, so an empty time comes last), ties in listing
// order. A folder that cannot be listed gives none; an entry that cannot be
// read is skipped.
std::vector<BackupFile> list_backup_files(const std::filesystem::path& backup_dir);

// The status of the info's business: the live path from its slug, the live
// file's size, the last backup time, the row counts of count_rows for the
// info's business id (their failure is the only failure: its
// db_error_text) and the folder's files. The mirror path is the caller's.
// The caller holds the store's lock.
std::expected<BackupStatus, std::string> backup_status_of(
    Db& db, const std::filesystem::path& backup_dir,
    const std::optional<std::filesystem::path>& mirror_path, const BackupInfo& info);

// backup_status_of on the store's snapshot reader when it has one, so that
// counting a large store keeps no store command waiting; else under the
// store's lock. The caller holds neither.
std::expected<BackupStatus, std::string> backup_status_of(
    const SharedDb& store, const std::filesystem::path& backup_dir,
    const std::optional<std::filesystem::path>& mirror_path, const BackupInfo& info);

}  // namespace qzt
