#include "app/backup/live_backup.h"

#include <mutex>

#include "app/app.h"
#include "app/backup/backup_info.h"
#include "app/filing/stored_settings.h"
#include "backup/live.h"
#include "filing/folders.h"
#include "filing/names.h"
#include "json/json.h"

namespace qzt {

namespace {

constexpr char kBackupFolderName[] = "sql_backups";
constexpr char kMirrorFolderName[] = "SQL Backups";

}  // namespace

std::filesystem::path backup_folder(const AppState& state) {
  return state.data_dir / kBackupFolderName;
}

std::optional<std::filesystem::path> mirror_backup_dir(
    AppState& state, const std::optional<std::string>& business_name) {
  const FilingSettings settings = load_filing_settings(state);
  if (!settings.auto_save) return std::nullopt;
  std::filesystem::path dir = resolve_root(settings, documents_dir(state.data_dir));
  if (business_name && settings.group_by_business) {
    if (std::string safe = sanitize_file_name(*business_name); !safe.empty()) dir /= safe;
  }
  return dir / kMirrorFolderName;
}

std::expected<BackupStatus, std::string> run_live_backup(App& app) {
  AppState& state = app.state();
  std::lock_guard backup_lock(state.backup_lock);
  auto session = current_session(state);
  if (!session) return std::unexpected(std::string(kSignInForBackupText));
  const BackupInfo info = backup_info(state);
  const auto mirror = mirror_backup_dir(state, info.business_name);
  auto status = write_live_backup(session->db, backup_folder(state), mirror, info);
  if (!status) return status;
  (void)app.shell().emit(kSqlBackupEvent, json::write(*status));
  return status;
}

}  // namespace qzt
