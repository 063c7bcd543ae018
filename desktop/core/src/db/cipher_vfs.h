// The encryption layer of the store: a SQLite VFS over the default one that
// reads and writes database files, WAL frames and rollback journals in the
// version 4 page format of page_codec.h. A connection becomes encrypted with
// `PRAGMA key = "x'<64 hex digits>'"` before its first read; a connection
// that never sets a key passes through untouched.
#pragma once

struct sqlite3_vfs;

namespace qzt {

inline constexpr char kCipherVfsName[] = "qzt-cipher";

// Registers the layer as the default VFS. Thread-safe; only the first call
// does anything. Answers false when SQLite refused the registration.
bool register_cipher_vfs();

// Another instance of the layer, over `lower` instead of the default VFS,
// registered (not as the default) under `name`; both must outlive it, and it
// stays for the life of the process. Null when SQLite refused it. Tests put
// a disk model of their own under the encryption with it.
sqlite3_vfs* make_cipher_vfs_over(sqlite3_vfs* lower, const char* name);

}  // namespace qzt
