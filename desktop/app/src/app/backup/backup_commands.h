// The backup commands of the interface: the backup folder's status, a live
// backup on demand, an SQL export to a path the user chose, and the import
// of an SQL file the user picked.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "app/command.h"
#include "backup/import.h"
#include "json/json.h"

namespace qzt {

// The answer of `backup_import_sql`: the import's report and the imported
// business's cached server answers as [path, value] pairs in path order.
struct ImportResult {
  ImportReport report;
  nlohmann::json snapshots = nlohmann::json::array();
};

constexpr auto json_record(json::of<ImportResult>) {
  return json::record("ImportResult", json::field("report", &ImportResult::report),
                      json::field("snapshots", &ImportResult::snapshots));
}

// `backup_status` (signed in): the status of the active business's backup
// folder, with the mirror path when the mirror's live file exists. When the
// live file is missing or empty, the answer is that of a live backup made
// now (which also sends "qzt:sql-backup"). When the session has ended by
// the time the answer is ready (signed out, another sign-in), the answer is
// kSessionChangedText instead, without that session's paths and counts.
Answer backup_status(Job& job);

// `backup_run_now`: one live backup and its status, or its failure text
// ("Sign in first to create a local SQL backup." signed out); like
// backup_status, kSessionChangedText for a session that ended meanwhile.
Answer backup_run_now(Job& job);

// `backup_export_sql`: the path trimmed ("Choose where to save the SQL
// export first." when empty), then the session ("You're signed out."); the
// path's missing folders created ("Couldn't create folder: {system
// error}"); the export streamed from the store's snapshot (export_store_to)
// into a new owner-only file that replaces the old one whole once complete
// (a failed export answers db_error_text, a failed write "Couldn't write
// {path}: {system error}"; either way the old file stays as it was). Then
// the file is recorded in the recent saves, announced with "qzt:file-saved"
// and answered as its SavedEntry (activity "documents", folder "SQL
// Backups", saved at the export's time).
Answer backup_export_sql(Job& job, std::string path);

// `backup_import_sql`: the path trimmed and the file read whole as UTF-8
// ("Couldn't read {path}: {reason}"), then the session ("You're signed
// out."); with the store locked, import_sql for the active business (or
// none) and the snapshots of that business, else of the file's (a failure
// of the listing gives none). A failed import is answered as its text.
Answer backup_import_sql(Job& job, std::string path);

}  // namespace qzt
