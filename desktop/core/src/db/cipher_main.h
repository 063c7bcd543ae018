// The main database file under the encryption layer: read page by page, any
// slice of a page (a page that does not authenticate is an error, but page 1,
// which is read back as a zeroed header with the magic so that SQLite answers
// SQLITE_NOTADB), and written whole pages, each encrypted with its page
// number. A page image that a checkpoint or a rollback handed over
// (MainState::raw) is stored as it is; a write of any other shape fails with
// SQLITE_IOERR_WRITE.
#pragma once

#include <cstdint>

#include "db/cipher_file.h"

namespace qzt::cipher_vfs {

int main_read(FileImpl* f, MainState& m, unsigned char* out, int amt, int64_t off);
int main_write(FileImpl* f, MainState& m, const unsigned char* in, int amt, int64_t off);

}  // namespace qzt::cipher_vfs
