// `PRAGMA key` under the encryption layer, which reaches the main file as
// SQLITE_FCNTL_PRAGMA during prepare: a raw key `x'<64 hex digits>'` (with
// the salt after it, 96 digits) or a passphrase. The file reads its salt (a
// new file draws one), derives the keys and asks the b-tree for 80 reserve
// bytes per page (SQLITE_FCNTL_RESERVE_BYTES). The first key stays; a key set
// after SQLite has locked the file without one is refused, and so are the
// pragmas that would change the key.
#pragma once

#include "db/cipher_file.h"

namespace qzt::cipher_vfs {

// SQLITE_FCNTL_PRAGMA on a file of the layer; every pragma but those of the
// key goes on to the real file.
int file_pragma(FileImpl* f, char** args);

}  // namespace qzt::cipher_vfs
