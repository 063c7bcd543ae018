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
// whatever the migrations made it, and takes over the table's secondary
// indexes, names and all: SQLite cannot rename an index, so when staging
// begins they move from the table to the staged one (the mirror is read by
// id, which stays indexed, meanwhile). After the swap the store's schema is
// the migrated one again, but for the quotes SQLite puts around a renamed
// table's name in its declaration. A table that a trigger or a view names is
// not staged: a rename would carry those along or rewrite them.
//
// What staging leaves behind (a pull that failed, a program ended mid-pull)
// is cleared by clear_staging_step: a staged table is emptied and dropped and
// its indexes go back to the table, a retired one is emptied and dropped.
// Every function runs under the caller's store lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace qzt {

std::string staged_name(std::string_view table);
std::string retired_name(std::string_view table);

// Makes "<table>_staged" like the table and moves the table's secondary
// indexes to it, inside the caller's transaction. Answers false, changing
// nothing, when the table cannot be staged (a trigger or a view names it, a
// declaration it cannot retarget, or staging that was not cleared).
DbResult<bool> begin_staging(Db& db, std::string_view table);

// Renames the table to "<table>_retired" and the staged table to the
// table's name, inside the caller's transaction.
DbResult<> swap_staged(Db& db, std::string_view table);

// One step of clearing what staging left of the table, in a transaction of
// its own: up to `rows` rows of a staged or retired table deleted, or, once
// it is empty, the table dropped (a staged one's indexes going back to the
// table in the same transaction). Answers whether it found anything to
// clear; false means nothing is left.
DbResult<bool> clear_staging_step(Db& db, std::string_view table, int64_t rows);

}  // namespace qzt
