// The connections that take no more changes.
//
// A connection whose failed commit could not be made definite
// (db/failed_write.h) is one: its commit may be on the disk, where the next
// start will find it, while its wal-index does not show it. Any change it
// wrote after it would go to the same place in the WAL and replace that
// commit, and the checkpoint of its close would end the WAL without it. So
// it refuses every change from then on (also through SQLite: query_only)
// and closes without that checkpoint.
//
// Every other connection of the process to the same file shares that
// wal-index: it refuses too, at its next change, and closes without the
// checkpoint, unless it holds every commit that a recovery would bring back
// (as one opened after the others closed does, since it recovered the WAL).
//
// The checks cost one atomic read while no connection of the process has
// refused.
#pragma once

#include <sqlite3.h>

namespace qzt {

// The text every change of such a connection is answered with.
inline constexpr char kWritesRefusedText[] =
    "the disk failed during an earlier change, so the store takes no more changes until the "
    "program is started again";

// From now on the connection takes no change (called on its own thread).
void refuse_writes(sqlite3* handle);

// Whether a change of the connection is to be refused now; the wrapper asks
// before a write transaction and before a statement that writes.
bool writes_refused(sqlite3* handle);

// Called before the connection closes: one that refuses, or that lacks
// commits a recovery would bring back, closes without its checkpoint. The
// connection is forgotten.
void before_close(sqlite3* handle);

}  // namespace qzt
