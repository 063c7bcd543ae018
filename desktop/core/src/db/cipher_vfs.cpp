// How the layer sits under an unmodified SQLite, one file of the layer each:
// - `PRAGMA key` reaches the main file as SQLITE_FCNTL_PRAGMA during prepare;
//   the file reads its salt, derives the keys and asks the b-tree for 80
//   reserve bytes per page (SQLITE_FCNTL_RESERVE_BYTES) (cipher_key).
// - The main file is read page by page (any slice) and written whole pages
//   (cipher_main).
// - WAL frame headers and whole-frame reads pass raw; page data inside a frame
//   is encrypted with the header's page number and the frame checksum is
//   recomputed over the ciphertext, so recovery checks what is on disk
//   (cipher_wal).
// - Rollback journal records (pgno, page, checksum) carry the encrypted page,
//   and the checksum is corrected for it (cipher_journal).
// - Any write whose shape is not one of these fails with SQLITE_IOERR_WRITE:
//   nothing is ever stored in the clear.
// The file's methods that send each call to its part are cipher_io's, what
// they keep for a file cipher_file's; this file is the VFS that opens them.
#include "db/cipher_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <new>

#include "db/cipher_file.h"
#include "db/cipher_io.h"

namespace qzt {
namespace {

using cipher_vfs::FileImpl;
using cipher_vfs::impl_of;
using cipher_vfs::Kind;
using cipher_vfs::kMethods;
using cipher_vfs::kRealOffset;
using cipher_vfs::ShimFile;

sqlite3_vfs* real_vfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

Kind kind_of(int flags) {
  if (flags & SQLITE_OPEN_MAIN_DB) return Kind::Main;
  if (flags & SQLITE_OPEN_WAL) return Kind::Wal;
  if (flags & SQLITE_OPEN_MAIN_JOURNAL) return Kind::Journal;
  return Kind::Other;
}

int v_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* shim = reinterpret_cast<ShimFile*>(file);
  shim->base.pMethods = nullptr;
  shim->impl = nullptr;
  auto* f = new (std::nothrow) FileImpl();
  if (!f) return SQLITE_NOMEM;
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  f->real->pMethods = nullptr;
  sqlite3_vfs* real = real_vfs(vfs);
  int rc = real->xOpen(real, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK || !f->real->pMethods) {
    if (rc == SQLITE_OK) rc = SQLITE_CANTOPEN;
    delete f;
    return rc;
  }
  f->kind = kind_of(flags);
  f->name = name;
  if ((f->kind == Kind::Wal || f->kind == Kind::Journal) && name) {
    // Both are opened by the pager of their database, whose file this finds.
    sqlite3_file* db_file = sqlite3_database_file_object(name);
    if (db_file && db_file->pMethods == &kMethods) f->main = impl_of(db_file);
  }
  shim->impl = f;
  shim->base.pMethods = &kMethods;
  return SQLITE_OK;
}

int v_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return real_vfs(vfs)->xDelete(real_vfs(vfs), name, sync_dir);
}

int v_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return real_vfs(vfs)->xAccess(real_vfs(vfs), name, flags, out);
}

int v_full_pathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
  return real_vfs(vfs)->xFullPathname(real_vfs(vfs), name, n, out);
}

void* v_dl_open(sqlite3_vfs* vfs, const char* name) {
  return real_vfs(vfs)->xDlOpen(real_vfs(vfs), name);
}

void v_dl_error(sqlite3_vfs* vfs, int n, char* out) {
  real_vfs(vfs)->xDlError(real_vfs(vfs), n, out);
}

void (*v_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return real_vfs(vfs)->xDlSym(real_vfs(vfs), handle, symbol);
}

void v_dl_close(sqlite3_vfs* vfs, void* handle) { real_vfs(vfs)->xDlClose(real_vfs(vfs), handle); }

int v_randomness(sqlite3_vfs* vfs, int n, char* out) {
  return real_vfs(vfs)->xRandomness(real_vfs(vfs), n, out);
}

int v_sleep(sqlite3_vfs* vfs, int micros) { return real_vfs(vfs)->xSleep(real_vfs(vfs), micros); }

int v_current_time(sqlite3_vfs* vfs, double* out) {
  return real_vfs(vfs)->xCurrentTime(real_vfs(vfs), out);
}

int v_get_last_error(sqlite3_vfs* vfs, int n, char* out) {
  return real_vfs(vfs)->xGetLastError ? real_vfs(vfs)->xGetLastError(real_vfs(vfs), n, out) : 0;
}

int v_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return real_vfs(vfs)->xCurrentTimeInt64(real_vfs(vfs), out);
}

int v_set_system_call(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return real_vfs(vfs)->xSetSystemCall(real_vfs(vfs), name, call);
}

sqlite3_syscall_ptr v_get_system_call(sqlite3_vfs* vfs, const char* name) {
  return real_vfs(vfs)->xGetSystemCall(real_vfs(vfs), name);
}

const char* v_next_system_call(sqlite3_vfs* vfs, const char* name) {
  return real_vfs(vfs)->xNextSystemCall(real_vfs(vfs), name);
}

}  // namespace

sqlite3_vfs* make_cipher_vfs_over(sqlite3_vfs* lower, const char* name) {
  if (!lower || !name || sqlite3_initialize() != SQLITE_OK) return nullptr;
  auto* vfs = new sqlite3_vfs{};  // registered for the life of the process
  vfs->iVersion = std::min(lower->iVersion, 3);
  vfs->szOsFile = static_cast<int>(kRealOffset) + lower->szOsFile;
  vfs->mxPathname = lower->mxPathname;
  vfs->zName = name;
  vfs->pAppData = lower;
  vfs->xOpen = v_open;
  vfs->xDelete = v_delete;
  vfs->xAccess = v_access;
  vfs->xFullPathname = v_full_pathname;
  vfs->xDlOpen = lower->xDlOpen ? v_dl_open : nullptr;
  vfs->xDlError = lower->xDlError ? v_dl_error : nullptr;
  vfs->xDlSym = lower->xDlSym ? v_dl_sym : nullptr;
  vfs->xDlClose = lower->xDlClose ? v_dl_close : nullptr;
  vfs->xRandomness = v_randomness;
  vfs->xSleep = v_sleep;
  vfs->xCurrentTime = v_current_time;
  vfs->xGetLastError = v_get_last_error;
  if (vfs->iVersion >= 2)
    vfs->xCurrentTimeInt64 = lower->xCurrentTimeInt64 ? v_current_time_int64 : nullptr;
  if (vfs->iVersion >= 3) {
    vfs->xSetSystemCall = lower->xSetSystemCall ? v_set_system_call : nullptr;
    vfs->xGetSystemCall = lower->xGetSystemCall ? v_get_system_call : nullptr;
    vfs->xNextSystemCall = lower->xNextSystemCall ? v_next_system_call : nullptr;
  }
  if (sqlite3_vfs_register(vfs, 0) != SQLITE_OK) {
    delete vfs;
    return nullptr;
  }
  return vfs;
}

bool register_cipher_vfs() {
  static const bool registered = [] {
    if (sqlite3_initialize() != SQLITE_OK) return false;
    sqlite3_vfs* vfs = make_cipher_vfs_over(sqlite3_vfs_find(nullptr), kCipherVfsName);
    return vfs && sqlite3_vfs_register(vfs, 1) == SQLITE_OK;
  }();
  return registered;
}

}  // namespace qzt
