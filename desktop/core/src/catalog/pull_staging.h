// Staging for a pull that changes much of a mirror table. The table's new
// rows are written beside it, into "<table>_staged", where no reader looks,
// in short transactions with the store's lock given up between them; one
// short step at the end (swap_staged: two renames, whatever the rows) puts
// the staged table in the table's place and leaves the old one as
// "<table>_retired", to be emptied in steps afterwards. So the till and the
// interface see the old table whole or the new one whole, and never wait
// for more than one step.
//
// The staged table is made from the table's own declaration in the store,
// whatever the migrations made it, so after the swap the store's schema is
// the migrated one again, but for the quotes SQLite puts around a renamed
// table's name in its declaration. A table with an index of its own (other
// than SQLite's of its keys, which go with it) is not staged: SQLite cannot
// rename an index, and moving one means building it again on the whole
// table. Nor is one that a trigger or a view names: a rename would carry
// those along or rewrite them.
//
// What staging leaves behind (a pull that failed, a program ended mid-pull)
// is cleared by clear_staging_step, a staged or retired table emptied in
// steps and then dropped. Every function runs under the caller's store lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace qzt {

std::string staged_name(std::string_view table);
std::string retired_name(std::string_view table);

// Makes "<table>_staged" like the table, inside the caller's transaction.
// Answers false, changing nothing, when the table cannot be staged (an index
// of its own, a trigger or a view naming it, a declaration it cannot
// retarget, or staging that was not cleared).
DbResult<bool> begin_staging(Db& db, std::string_view table);

// Renames the table to "<table>_retired" and the staged table to the
// table's name, inside the caller's transaction.
DbResult<> swap_staged(Db& db, std::string_view table);

// Whether staging left anything of the table (a staged or retired table).
DbResult<bool> staging_left(Db& db, std::string_view table);

// One step of clearing what staging left of the table, inside the caller's
// transaction: up to `rows` rows of its staged or else its retired table
// deleted, or, once that is empty, the table dropped.
DbResult<> clear_staging_step(Db& db, std::string_view table, int64_t rows);

}  // namespace qzt
