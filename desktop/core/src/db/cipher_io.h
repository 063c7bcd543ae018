// The layer's methods of an open file, which SQLite calls on every file that
// the VFS opens: reads and writes of a keyed main file, its WAL and its
// journal go through the page cipher (cipher_main.h, cipher_wal.h,
// cipher_journal.h) and the key pragma to cipher_key.h; the rest passes to
// the real file below, but that a keyed file is never mapped, that a full
// disk met in growing the shared memory is said as SQLITE_FULL, and that the
// wal-index locks are watched (the write lock's epoch, the checkpoint).
#pragma once

#include <sqlite3.h>

namespace qzt::cipher_vfs {

extern const sqlite3_io_methods kMethods;

}  // namespace qzt::cipher_vfs
