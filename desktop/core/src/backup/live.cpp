/*
 * Streams an export of the store into a temporary file, commits it as the live backup, then makes
 * the dated and mirror copies from that committed file. A failure up to the commit, or in reading
 * the final status, goes back to the caller; a failed copy or unsaved time does not stop the run.
 * Pruning deletes whatever the name check accepts, so that check has to agree with the format
 * string that builds the dated name.
 */
#include "backup/live.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "backup/export.h"
#include "backup/file_writes.h"
#include "backup/slug.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "files.h"
#include "log.h"

namespace qzt {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// YYYY-MM-DD with digits in every place but the two hyphens.
bool is_date(std::string_view text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 4 || i == 7) {
      if (text[i] != '-') return false;
    } else if (!is_digit(text[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_dated_copy_name(std::string_view file_name, std::string_view slug) {
  constexpr std::string_view kStart = "qzt-";
  constexpr std::string_view kEnd = ".sql";
  if (!file_name.starts_with(kStart) || !file_name.ends_with(kEnd)) return false;
  std::string_view middle = file_name.substr(kStart.size());
  // Both ends fit without overlapping: "qzt-" holds no ".", so a name that passed both tests has
  // at least 8 characters and the removal stays in bounds.
  middle.remove_suffix(kEnd.size());
  if (!middle.starts_with(slug)) return false;
  middle.remove_prefix(slug.size());
  // For the slug "shop", "qzt-shop-2024-05-01.sql" leaves "-2024-05-01", 11 characters, while
  // "qzt-shop-2024-2024-05-01.sql" leaves 16 and is refused.
  return middle.size() == 11 && middle.front() == '-' && is_date(middle.substr(1));
}

void prune_dated_copies(const std::filesystem::path& backup_dir, std::string_view slug,
                        std::size_t kept) {
  std::vector<std::filesystem::path> copies;
  std::error_code ec;
  std::filesystem::directory_iterator it(backup_dir, ec);
  if (ec) return;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (is_dated_copy_name(it->path().filename().native(), slug)) copies.push_back(it->path());
  }
  if (copies.size() <= kept) return;
  // The names differ only in their date, so text order is date order, oldest first. With 32 copies
  // and 30 kept, indexes 0 and 1 are deleted.
  std::sort(copies.begin(), copies.end());
  for (std::size_t i = 0; i + kept < copies.size(); ++i) ::unlink(copies[i].c_str());
}

std::expected<BackupStatus, std::string> write_live_backup(
    const SharedDb& store, const std::filesystem::path& backup_dir,
    const std::optional<std::filesystem::path>& mirror_dir, const BackupInfo& info,
    const BetweenReads& between) {
  if (auto made = create_folders(backup_dir, 0700); !made) {
    return std::unexpected("Couldn't create SQL backup folder: " + os_error_text(made.error()));
  }
  const std::string slug = backup_slug(info);
  const std::string live_name = live_file_name(slug);
  auto live = AtomicFile::open(backup_dir / live_name);
  if (!live) return std::unexpected(std::move(live.error()));
  auto exported = export_store_to(
      store, info, [&](std::string_view piece) { return live->write(piece); }, between);
  // Dropping `live` uncommitted deletes its temporary file.
  if (!exported) return std::unexpected(std::move(exported.error()));
  if (auto committed = live->commit(); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  // A time too short to hold a whole date skips both the dated copy and the pruning.
  if (info.exported_at.size() >= 10) {
    const std::string dated = fmt::format("qzt-{}-{}.sql", slug, info.exported_at.substr(0, 10));
    if (auto copied = live->copy_to(backup_dir / dated); !copied) {
      logger(kBackupLogTarget)
          ->warn("live sql backup: the dated copy {} not written: {}", dated, copied.error());
    }
    prune_dated_copies(backup_dir, slug);
  }
  std::optional<std::filesystem::path> mirror_path;
  if (mirror_dir) {
    const std::filesystem::path target = *mirror_dir / live_name;
    if (live->copy_to(target)) mirror_path = target;
  }
  {
    // The inner block releases the lock before the status is read: backup_status_of takes the same
    // lock itself when the store has no reader.
    auto db = store.lock();
    if (auto noted = meta_set(*db, meta_key::kLastSqlBackupAt, info.exported_at); !noted) {
      logger(kBackupLogTarget)
          ->warn("live sql backup: last_sql_backup_at not stored: {}",
                 db_error_text(noted.error()));
    }
  }
  // The counts are read on the reader too: with 100,000 sales they take
  // longer than a charge should wait for the store.
  return backup_status_of(store, backup_dir, mirror_path, info);
}

}  // namespace qzt
