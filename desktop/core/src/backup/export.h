// The SQL backup file: the portable copy of a user's store as UTF-8 SQL
// text with line-feed line ends. In order: a comment header, "BEGIN
// TRANSACTION;", the `qzt_backup_info` table with its eight rows, the
// schema block (backup/tables.h), one "INSERT OR REPLACE" line per row in
// nine sections, "COMMIT;". A store that runs the file gets the nine tables
// where they are missing and every exported row.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "backup/info.h"
#include "db/sqlite.h"

namespace qzt {

// Takes the next piece of an export's text, in order; a failure text stops
// the export.
using SqlWriter = std::function<std::expected<void, std::string>(std::string_view piece)>;

// Called before the export reads each row section, with the section's table
// name ("meta", "products", ...): a seam for tests that change the store
// between two of the export's reads.
using BetweenReads = std::function<void(std::string_view table)>;

// The whole file for the store and the info, built in memory. The info
// decides the header, the description rows and whether only one business's
// rows are written (`meta` is never limited; its "lock:" keys, in any letter
// case, and "session_json" are never written). Values are read strictly as
// their column's kind: NULL in a required column, a value of another
// storage class (a real or a text in an integer column, a number in a text
// column, any blob) or text that is not UTF-8 fails the whole export with
// the store's error, and no text is answered. Every read is made in one
// read transaction (the connection's own when none is open; else the open
// one), so the file shows one committed state of every table even while
// another connection writes. The caller holds the connection for the call.
DbResult<std::string> export_sql(Db& db, const BackupInfo& info);

// The same text, streamed: handed to `write` in pieces of about 256 KiB,
// never held whole. Fails with the db_error_text of the store's error or
// with the writer's text, whichever comes first; the pieces already written
// are then the writer's to throw away.
std::expected<void, std::string> export_sql_to(Db& db, const BackupInfo& info,
                                               const SqlWriter& write,
                                               const BetweenReads& between = {});

// export_sql_to on the store's snapshot reader when it has one, so the
// store's own connection stays free for the till and the commands; else on
// the store's connection, holding its lock for the whole export.
std::expected<void, std::string> export_store_to(const SharedDb& store, const BackupInfo& info,
                                                 const SqlWriter& write,
                                                 const BetweenReads& between = {});

}  // namespace qzt
