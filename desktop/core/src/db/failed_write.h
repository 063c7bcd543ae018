// What a write that failed at its commit leaves in the WAL, made definite.
//
// SQLite writes a transaction's frames into the WAL, the commit frame
// included, before it syncs the WAL and before it adds them to the
// wal-index. When that sync (or the wal-index) fails, the commit answers the
// error and no connection sees the frames; but the recovery at the next
// start, which rebuilds the wal-index from the WAL file, would find them
// whole and bring back a write that was answered as failed. The frames stay
// until the store is written again, since the next commit goes to the same
// place in the WAL.
#pragma once

#include <sqlite3.h>

namespace qzt {

// Added to the failure's own text when it is not known whether the write
// will be found at the next start.
inline constexpr char kUndecidedWriteText[] =
    "; whether the change was kept is known only once the program is started again";

// What a failed write is to be answered as.
enum class FailedWrite {
  Failed,    // the failure: nothing of the write will be found
  Kept,      // done: its commit is on the disk and the next start finds it
  Undecided  // the failure with kUndecidedWriteText
};

// Db::exec calls it when a batch begun inside a transaction failed (a
// COMMIT), Statement::step when a statement that writes failed, with the
// result code, once they have taken the failure's text: the connection's
// error is this function's afterwards. When the code is an I/O error, a full
// disk or no memory, no transaction is open any more (the failure ended it,
// or the write committed on its own) and the connection does not write with
// a rollback journal (one whose schema can no longer be read to tell counts as
// WAL), the WAL file is read as a recovery reads it (db/wal_recovery.h).
// When it holds a commit that the wal-index lacks, the connection commits
// one write transaction that changes nothing (page 1 written as it stands)
// before the failure is answered: its frame takes the place of the failed
// commit's first frame, so the frames after it no longer continue the WAL's
// checksum chain and a recovery stops before them. When that write fails too
// and the failed commit is still whole in the file, the write is Kept; when
// the file cannot be read, Undecided; in both cases the connection takes no
// more changes (db/refused_writes.h), and the log says so. A rollback
// journal needs none of this: a commit that failed is rolled back from it.
// SQLite counts no changed rows for a lone statement whose commit failed, so
// a write whose answer is its count of rows runs in a transaction.
FailedWrite settle_failed_write(sqlite3* handle, int code);

}  // namespace qzt
