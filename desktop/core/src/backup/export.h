// The SQL backup file: the portable copy of a user's store as UTF-8 SQL
// text with line-feed line ends. In order: a comment header, "BEGIN
// TRANSACTION;", the `qzt_backup_info` table with its eight rows, the
// schema block (backup/tables.h), one "INSERT OR REPLACE" line per row in
// nine sections, "COMMIT;". A store that runs the file gets the nine tables
// where they are missing and every exported row.
#pragma once

#include <string>

#include "backup/info.h"
#include "db/sqlite.h"

namespace qzt {

// The whole file for the store and the info, built in memory. The info
// decides the header, the description rows and whether only one business's
// rows are written (`meta` is never limited; its "lock:" keys, in any letter
// case, and "session_json" are never written). Values are read strictly as
// their column's kind: NULL in a required column, a value of another
// storage class (a real or a text in an integer column, a number in a text
// column, any blob) or text that is not UTF-8 fails the whole export with
// the store's error, and no text is answered. The caller holds the store's
// lock for the whole call, so the file shows one state of every table.
DbResult<std::string> export_sql(Db& db, const BackupInfo& info);

}  // namespace qzt
