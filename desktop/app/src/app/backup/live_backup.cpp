/*
 * Works out where a live backup and its mirror go, writes the backup from one copy of the session
 * and tells the shell. The overload without a session takes the current one and passes it on. The
 * state's backup lock is held from before the settings are read until the event is sent.
 */
#include "app/backup/live_backup.h"

#include <mutex>

#include "app/app.h"
#include "app/backup/backup_info.h"
#include "app/filing/stored_filing_settings.h"
#include "backup/live.h"
#include "filing/folders.h"
#include "filing/names.h"
#include "json/json.h"
#include "log.h"

namespace qzt {

namespace {

constexpr char kBackupFolderName[] = "sql_backups";
constexpr char kMirrorFolderName[] = "SQL Backups";

}  // namespace

std::filesystem::path backup_folder(const AppState& state) {
  return state.data_dir / kBackupFolderName;
}

std::optional<std::filesystem::path> mirror_backup_dir(const AppState& state,
                                                       const CurrentSession& session) {
  const FilingSettings settings = load_filing_settings(state, session);
  if (!settings.auto_save) return std::nullopt;
  std::filesystem::path dir = resolve_root(settings, documents_dir(state.data_dir));
  if (session.business && settings.group_by_business) {
    // A name that sanitizes to nothing adds no level, so the mirror then lies directly under the
    // filing root.
    if (std::string safe = sanitize_file_name(session.business->name); !safe.empty()) dir /= safe;
  }
  return dir / kMirrorFolderName;
}

std::expected<BackupStatus, std::string> run_live_backup(App& app, const CurrentSession& session) {
  AppState& state = app.state();
  // Taken before the time is stamped and the mirror worked out, so a run that waited here uses the
  // values of its own turn.
  std::lock_guard backup_lock(state.backup_lock);
  const BackupInfo info = backup_info(session);
  const auto mirror = mirror_backup_dir(state, session);
  auto status = write_live_backup(session.db, backup_folder(state), mirror, info);
  if (!status) return status;
  // The page shows the session that is current now: another user's status
  // must not reach it.
  if (is_current_session(state, session)) {
    // A refused event is only logged: the backup is already written, so the caller still gets its
    // status.
    if (auto refused = app.shell().emit(kSqlBackupEvent, json::write(*status))) {
      logger()->warn("the event {} was not sent: {}", kSqlBackupEvent, *refused);
    }
  }
  return status;
}

std::expected<BackupStatus, std::string> run_live_backup(App& app) {
  auto session = current_session(app.state());
  if (!session) return std::unexpected(std::string(kSignInForBackupText));
  return run_live_backup(app, *session);
}

}  // namespace qzt
