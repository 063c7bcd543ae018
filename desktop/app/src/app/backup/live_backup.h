// The live SQL backup of the signed-in user's active business, as the
// backup thread and the commands `backup_run_now` and `backup_status` run
// it: where its folders are, and one run with its event.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/state.h"
#include "backup/status.h"

namespace qzt {

class App;

// The event sent to every window with the BackupStatus of each live backup.
inline constexpr char kSqlBackupEvent[] = "qzt:sql-backup";
inline constexpr char kSignInForBackupText[] = "Sign in first to create a local SQL backup.";
// The answer of a backup command whose session ended before it answered.
inline constexpr char kSessionChangedText[] =
    "The session changed before the backup answered: ask again for the backup of the user "
    "signed in now.";

// The backup folder: "sql_backups" in the data folder.
std::filesystem::path backup_folder(const AppState& state);

// Where the live file of `session`'s active business is mirrored: none when
// that session's filing settings in force have auto_save off; else the
// filing root, the business's safe name when there is one, not empty once
// sanitized and grouped by business, and "SQL Backups". Creates nothing.
// Takes the store's lock itself for the settings, so it must not be called
// while holding it.
std::optional<std::filesystem::path> mirror_backup_dir(const AppState& state,
                                                       const CurrentSession& session);

// One live backup (write_live_backup) of `session` under the state's backup
// lock: the rows of its store, and its BackupInfo, file names and mirror
// folder, all from that one copy, so that a change of user meanwhile cannot
// mix two users in one file. On success "qzt:sql-backup" is sent with the
// status (a failure to send is logged), still under the backup lock so the
// events come in the order of the backups, but only while `session` is
// still the current one: the backup of a session that has ended meanwhile
// is answered to its caller and sent to no page. A failure is answered as
// its text and sends nothing.
std::expected<BackupStatus, std::string> run_live_backup(App& app, const CurrentSession& session);

// The same for one copy of the current session, taken once; signed out:
// "Sign in first to create a local SQL backup.".
std::expected<BackupStatus, std::string> run_live_backup(App& app);

}  // namespace qzt
