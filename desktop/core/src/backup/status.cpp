/*
 * Gathers file metadata, the stored backup time and the row counts into one BackupStatus. Files
 * that are missing or unreadable leave default values, so an incomplete folder still gives an
 * answer. The overload for a shared store only chooses a connection and holds it while the other
 * overload does all the work, the folder listing included.
 */
#include "backup/status.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>

#include "backup/slug.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "files.h"
#include "timefmt.h"

namespace qzt {

namespace {

struct FileFacts {
  uint64_t bytes = 0;
  std::optional<int64_t> modified;  // Unix seconds
};

// How many reads of the folder may fail in a row before the listing ends: a
// failed read skips its entry, but a folder that fails every read would
// never end.
constexpr int kFailedReadsInARow = 8;

// The names of the folder's entries in listing order, "." and ".." left
// out; none when the folder cannot be opened. An entry that cannot be read
// is skipped and the listing goes on.
std::vector<std::string> entry_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return names;
  for (int failed = 0; failed < kFailedReadsInARow;) {
    // readdir returns null both at the end and on failure, and sets errno only on failure, so it
    // has to be cleared before each call to tell the two apart.
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      if (errno == 0) break;  // the end
      ++failed;
      continue;
    }
    // Only failures in a row count towards the limit; one good read starts the count again.
    failed = 0;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(folder);
  return names;
}

// stat follows symbolic links, so a linked backup shows the size and time of its target, and a
// broken link gives no facts.
std::optional<FileFacts> file_facts(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileFacts{static_cast<uint64_t>(info.st_size), static_cast<int64_t>(info.st_mtim.tv_sec)};
}

}  // namespace

std::string live_file_name(const std::string& slug) { return fmt::format("qzt-{}-live.sql", slug); }

std::string whole_second_time(int64_t unix_seconds) {
  return format_rfc3339_seconds(
      std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds)));
}

std::vector<BackupFile> list_backup_files(const std::filesystem::path& backup_dir) {
  std::vector<BackupFile> files;
  for (const std::string& entry : entry_names(backup_dir)) {
    const std::filesystem::path name = entry;
    // A file named just ".sql" is left out: std::filesystem takes a leading dot as part of the
    // name, not as the start of an extension.
    if (name.extension() != ".sql") continue;
    BackupFile file;
    file.filename = display_text(name);
    file.path = display_text(backup_dir / name);
    if (auto facts = file_facts(backup_dir / name)) {
      file.bytes = facts->bytes;
      if (facts->modified) file.modified_at = whole_second_time(*facts->modified);
    }
    file.is_live = name.native().ends_with("-live.sql");
    files.push_back(std::move(file));
  }
  // The times share one fixed-width UTC form, so comparing them as text orders them by time. The
  // stable sort is what keeps ties in listing order.
  std::stable_sort(files.begin(), files.end(), [](const BackupFile& a, const BackupFile& b) {
    if (a.is_live != b.is_live) return a.is_live;
    return a.modified_at > b.modified_at;
  });
  return files;
}

std::expected<BackupStatus, std::string> backup_status_of(
    Db& db, const std::filesystem::path& backup_dir,
    const std::optional<std::filesystem::path>& mirror_path, const BackupInfo& info) {
  BackupStatus status;
  // Uses the same slug and name functions as write_live_backup; the two must stay in step, or the
  // status would describe a different file.
  const std::filesystem::path live = backup_dir / live_file_name(backup_slug(info));
  status.backup_dir = display_text(backup_dir);
  status.live_path = display_text(live);
  if (mirror_path) status.mirror_path = display_text(*mirror_path);
  const std::optional<FileFacts> live_facts = file_facts(live);
  if (live_facts) status.live_bytes = live_facts->bytes;
  // A failed read of the stored time is treated like an absent one: both fall back to the live
  // file's own time.
  if (auto stored = meta_get(db, meta_key::kLastSqlBackupAt); stored && *stored) {
    status.last_updated_at = std::move(**stored);
  } else if (live_facts && live_facts->modified) {
    status.last_updated_at = whole_second_time(*live_facts->modified);
  }
  std::optional<std::string_view> business;
  if (info.business_id) business = *info.business_id;
  auto counts = count_rows(db, business);
  if (!counts) return std::unexpected(db_error_text(counts.error()));
  status.counts = *counts;
  status.files = list_backup_files(backup_dir);
  return status;
}

std::expected<BackupStatus, std::string> backup_status_of(
    const SharedDb& store, const std::filesystem::path& backup_dir,
    const std::optional<std::filesystem::path>& mirror_path, const BackupInfo& info) {
  // The reader stays held until the inner call returns, so the stored time and the counts are read
  // on the same connection. The store's lock is taken only when there is no reader.
  if (auto reader = store.lock_reader()) {
    return backup_status_of(**reader, backup_dir, mirror_path, info);
  }
  auto db = store.lock();
  return backup_status_of(*db, backup_dir, mirror_path, info);
}

}  // namespace qzt
