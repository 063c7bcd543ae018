#include "db/cipher_key.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "text/ascii.h"

namespace qzt::cipher_vfs {
namespace {

void decode_hex(const char* text, unsigned char* out, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) {
    out[i] = static_cast<unsigned char>((hex_digit_value(text[2 * i]) << 4) |
                                        hex_digit_value(text[2 * i + 1]));
  }
}

int answer(char** args, int rc, const char* text) {
  args[0] = sqlite3_mprintf("%s", text);
  return rc;
}

// Asks the b-tree of this file for the reserve bytes of every page.
void request_reserve(FileImpl* f) {
  if (!f->pdb || !*f->pdb) return;
  sqlite3* db = *f->pdb;
  for (int i = 0;; ++i) {
    const char* schema = sqlite3_db_name(db, i);
    if (!schema) return;
    const char* file = sqlite3_db_filename(db, schema);
    if (file && f->name && (file == f->name || std::strcmp(file, f->name) == 0)) {
      int reserve = kReserveBytes;
      // Refused (and harmless) when the page layout is already fixed.
      sqlite3_file_control(db, schema, SQLITE_FCNTL_RESERVE_BYTES, &reserve);
      return;
    }
  }
}

int set_key(FileImpl* f, char** args, const char* value) {
  if (f->m && f->m->codec) return answer(args, SQLITE_OK, "ok");  // the first key stays
  // SQLite may hold pages and a page layout read in the clear; written
  // through the cipher, they would lose their last 80 bytes.
  if (f->locked_unkeyed) {
    return answer(args, SQLITE_MISUSE, "the key must be set before the database is used");
  }

  const size_t len = std::strlen(value);
  const bool raw = (len == 67 || len == 99) && (value[0] == 'x' || value[0] == 'X') &&
                   value[1] == '\'' && std::all_of(value + 2, value + len - 1, is_hex_digit);
  cipher::Salt salt{};
  if (raw && len == 99) {
    decode_hex(value + 2 + 2 * cipher::kKeySize, salt.data(), salt.size());
  } else {
    int rc = f->io()->xRead(f->real, salt.data(), static_cast<int>(salt.size()), 0);
    if (rc == SQLITE_IOERR_SHORT_READ) {
      // A new file: page 1 stores this salt when it is first written.
      if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
        return answer(args, SQLITE_ERROR, "the random number generator is unavailable");
      }
    } else if (rc != SQLITE_OK) {
      return answer(args, rc, "couldn't read the database file");
    }
  }

  // The key exists from here on and is wiped on every way out.
  cipher::Key key{};
  bool have_key = true;
  if (raw) {
    decode_hex(value + 2, key.data(), key.size());
  } else {
    have_key = cipher::passphrase_key(value, salt, key);
  }
  std::unique_ptr<MainState> state(have_key ? new (std::nothrow) MainState() : nullptr);
  if (state) state->codec = PageCodec::create(key, salt);
  OPENSSL_cleanse(key.data(), key.size());
  if (!have_key) return answer(args, SQLITE_ERROR, "couldn't derive the database key");
  if (!state) return SQLITE_NOMEM;
  if (!state->codec) return answer(args, SQLITE_ERROR, "couldn't set up the database cipher");
  f->m = std::move(state);
  request_reserve(f);
  return answer(args, SQLITE_OK, "ok");
}

}  // namespace

int file_pragma(FileImpl* f, char** args) {
  const char* pragma = args[1];
  const char* value = args[2];
  if (f->kind == Kind::Main && pragma) {
    if (sqlite3_stricmp(pragma, "key") == 0 && value) return set_key(f, args, value);
    for (const char* refused : {"rekey", "hexkey", "hexrekey", "textkey", "textrekey"}) {
      if (sqlite3_stricmp(pragma, refused) == 0) {
        return answer(args, SQLITE_ERROR, "this store does not support changing keys that way");
      }
    }
  }
  return f->io()->xFileControl(f->real, SQLITE_FCNTL_PRAGMA, args);
}

}  // namespace qzt::cipher_vfs
