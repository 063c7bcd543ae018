#include "app/backup/backup_commands.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "app/app.h"
#include "app/backup/backup_info.h"
#include "app/backup/live_backup.h"
#include "app/filing/save_document.h"
#include "backup/export.h"
#include "backup/slug.h"
#include "files.h"
#include "local_cache/snapshots.h"
#include "text/unicode.h"

namespace qzt {

namespace {

constexpr char kExportActivity[] = "documents";
constexpr char kExportActivityFolder[] = "SQL Backups";

// The status of `session`'s backup, answered only while that session is
// still the current one: the paths and counts of a user who has signed out
// meanwhile are not shown to the next.
Answer status_answer(AppState& state, const CurrentSession& session,
                     const std::expected<BackupStatus, std::string>& status) {
  if (!is_current_session(state, session)) return failure(kSessionChangedText);
  if (!status) return failure(status.error());
  return json_answer(json::write(*status));
}

// The whole file as UTF-8 text, or the reason it is not.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    const int code = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    return std::unexpected(os_error_text(code));
  }
  // A pipe or a device is never waited on or read without end.
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a plain file"));
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return std::unexpected(os_error_text(code));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(text)) return std::unexpected(std::string("the file is not UTF-8 text"));
  return text;
}

}  // namespace

Answer backup_status(Job& job) {
  AppState& state = job.state();
  // Everything from the guard's one copy of the session.
  const CurrentSession& session = job.session();
  const BackupInfo info = backup_info(session);
  std::optional<std::filesystem::path> mirror_path;
  if (auto mirror = mirror_backup_dir(state, session)) {
    const std::filesystem::path live = *mirror / live_file_name(backup_slug(info));
    if (struct stat facts{}; ::stat(live.c_str(), &facts) == 0) mirror_path = live;
  }
  // Counted on the snapshot reader: a large store keeps no charge waiting.
  const auto status = backup_status_of(session.db, backup_folder(state), mirror_path, info);
  if (!status || status->live_bytes != 0) return status_answer(state, session, status);
  // No live backup yet: the first one is made now.
  return status_answer(state, session, run_live_backup(job.app(), session));
}

Answer backup_run_now(Job& job) {
  auto session = current_session(job.state());
  if (!session) return failure(kSignInForBackupText);
  return status_answer(job.state(), *session, run_live_backup(job.app(), *session));
}

Answer backup_export_sql(Job& job, std::string path) {
  const std::string trimmed(trim_white_space(path));
  if (trimmed.empty()) return failure("Choose where to save the SQL export first.");
  // The header, the rows and the recent save all of this one copy.
  auto session = current_session(job.state());
  if (!session) return failure(kSignedOutText);
  const BackupInfo info = backup_info(*session);
  const std::filesystem::path target{trimmed};
  const std::filesystem::path parent = target.parent_path();
  // A bare file name has no folder to create, and "/" none above it.
  if (!parent.empty() && parent != target) {
    if (auto made = create_folders(parent); !made) {
      return failure("Couldn't create folder: " + os_error_text(made.error()));
    }
  }
  // The text is streamed from the store's snapshot into the new file; a
  // failed export replaces nothing.
  std::optional<std::string> export_failure;
  uint64_t bytes = 0;
  auto written = write_private_file_with(target, [&](int fd) -> std::expected<void, int> {
    int write_code = 0;
    auto exported = export_store_to(
        session->db, info, [&](std::string_view piece) -> std::expected<void, std::string> {
          if (!write_all(fd, piece)) {
            write_code = errno;
            return std::unexpected(std::string());
          }
          bytes += piece.size();
          return {};
        });
    if (write_code != 0) return std::unexpected(write_code);
    if (!exported) {
      export_failure = std::move(exported.error());
      return std::unexpected(ECANCELED);
    }
    return {};
  });
  if (export_failure) return failure(std::move(*export_failure));
  if (!written) {
    return failure(fmt::format("Couldn't write {}: {}", trimmed, os_error_text(written.error())));
  }
  const SavedEntry entry{trimmed,         display_text(parent),  display_text(target.filename()),
                         kExportActivity, kExportActivityFolder, bytes,
                         info.exported_at};
  remember_saved_entry(*session, entry);
  announce_saved(job.app(), entry);
  return json_answer(json::write(entry));
}

Answer backup_import_sql(Job& job, std::string path) {
  const std::string trimmed(trim_white_space(path));
  auto text = read_text_file(trimmed);
  if (!text) return failure(fmt::format("Couldn't read {}: {}", trimmed, text.error()));
  auto session = current_session(job.state());
  if (!session) return failure(kSignedOutText);
  std::optional<std::string> business;
  if (session->business) business = session->business->id;
  ImportResult result;
  {
    auto db = session->db.lock();
    auto report = import_sql(*db, *text, business);
    if (!report) return failure(std::move(report.error()));
    result.report = std::move(*report);
    const std::optional<std::string>& listed_for = business ? business : result.report.business_id;
    if (listed_for) {
      if (auto snapshots = list_snapshots(*db, *listed_for)) {
        for (auto& snapshot : *snapshots) {
          result.snapshots.push_back(
              nlohmann::json::array({std::move(snapshot.path), std::move(snapshot.value)}));
        }
      }
    }
  }
  return json_answer(json::write(result));
}

}  // namespace qzt
