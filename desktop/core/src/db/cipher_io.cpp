#include "db/cipher_io.h"

#include <cerrno>

#include "db/cipher_file.h"
#include "db/cipher_journal.h"
#include "db/cipher_key.h"
#include "db/cipher_main.h"
#include "db/cipher_wal.h"

namespace qzt::cipher_vfs {

FileImpl::FileImpl() = default;
FileImpl::~FileImpl() = default;

namespace {

constexpr int kWriteLock = 0;       // WAL_WRITE_LOCK of the wal-index
constexpr int kCheckpointLock = 1;  // WAL_CKPT_LOCK

int x_close(sqlite3_file* file) {
  FileImpl* f = impl_of(file);
  // A real file whose open failed has no method table, so there is nothing below to close, but the
  // FileImpl must still be freed.
  int rc = f->io() ? f->io()->xClose(f->real) : SQLITE_OK;
  delete f;  // wipes key material and page buffers
  reinterpret_cast<ShimFile*>(file)->impl = nullptr;
  return rc;
}

int x_read(sqlite3_file* file, void* buf, int amt, sqlite3_int64 off) {
  FileImpl* f = impl_of(file);
  MainState* m = f->kind == Kind::Other ? nullptr : f->keyed();
  auto* out = static_cast<unsigned char*>(buf);
  if (m && amt > 0) {
    switch (f->kind) {
      case Kind::Main:
        return main_read(f, *m, out, amt, off);
      case Kind::Wal:
        return wal_read(f, *m, out, amt, off);
      case Kind::Journal:
        return journal_read(f, *m, out, amt, off);
      case Kind::Other:
        break;
    }
  }
  return f->io()->xRead(f->real, buf, amt, off);
}

int x_write(sqlite3_file* file, const void* buf, int amt, sqlite3_int64 off) {
  FileImpl* f = impl_of(file);
  MainState* m = f->kind == Kind::Other ? nullptr : f->keyed();
  const auto* in = static_cast<const unsigned char*>(buf);
  if (m) {
    switch (f->kind) {
      case Kind::Main:
        return main_write(f, *m, in, amt, off);
      case Kind::Wal:
        return wal_write(f, *m, in, amt, off);
      case Kind::Journal:
        return journal_write(f, *m, in, amt, off);
      case Kind::Other:
        break;
    }
  }
  return f->io()->xWrite(f->real, buf, amt, off);
}

int x_truncate(sqlite3_file* file, sqlite3_int64 size) {
  FileImpl* f = impl_of(file);
  // Remembered positions describe records that the truncation may cut off. An offset of -1 matches
  // no real one, so a 4-byte write at an old checksum place is not corrected by a stale delta.
  if (f->w) forget_wal_layout(*f->w);
  if (f->j) f->j->pgno_off = f->j->cksum_off = f->j->read_cksum_off = -1;
  return f->io()->xTruncate(f->real, size);
}

int x_sync(sqlite3_file* file, int flags) {
  FileImpl* f = impl_of(file);
  return f->io()->xSync(f->real, flags);
}

int x_file_size(sqlite3_file* file, sqlite3_int64* size) {
  FileImpl* f = impl_of(file);
  return f->io()->xFileSize(f->real, size);
}

int x_lock(sqlite3_file* file, int level) {
  FileImpl* f = impl_of(file);
  // Set before the lock is tried, so even a refused lock counts as use without a key, and set_key
  // then answers SQLITE_MISUSE.
  if (f->kind == Kind::Main && !f->keyed()) f->locked_unkeyed = true;
  return f->io()->xLock(f->real, level);
}

int x_unlock(sqlite3_file* file, int level) {
  FileImpl* f = impl_of(file);
  return f->io()->xUnlock(f->real, level);
}

int x_check_reserved_lock(sqlite3_file* file, int* out) {
  FileImpl* f = impl_of(file);
  return f->io()->xCheckReservedLock(f->real, out);
}

int x_file_control(sqlite3_file* file, int op, void* arg) {
  FileImpl* f = impl_of(file);
  if (op == SQLITE_FCNTL_PRAGMA) return file_pragma(f, static_cast<char**>(arg));
  // The pointer is kept as well as passed on: request_reserve follows it later to find this file's
  // schema in the connection.
  if (op == SQLITE_FCNTL_PDB && f->kind == Kind::Main) f->pdb = static_cast<sqlite3**>(arg);
  return f->io()->xFileControl(f->real, op, arg);
}

int x_sector_size(sqlite3_file* file) {
  FileImpl* f = impl_of(file);
  return f->io()->xSectorSize(f->real);
}

int x_device_characteristics(sqlite3_file* file) {
  FileImpl* f = impl_of(file);
  return f->io()->xDeviceCharacteristics(f->real);
}

int x_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** pp) {
  FileImpl* f = impl_of(file);
  if (f->io()->iVersion < 2) return SQLITE_IOERR_SHMMAP;
  // Cleared first, so that an ENOSPC left by some earlier call cannot turn another failure into
  // SQLITE_FULL.
  errno = 0;
  const int rc = f->io()->xShmMap(f->real, region, size, extend, pp);
  // The unix VFS grows the shared-memory file by writing into it and answers
  // any failure of that as SQLITE_IOERR_SHMSIZE, leaving the write's errno
  // in place. A full disk is said as such, as for the database and the WAL.
  if (rc == SQLITE_IOERR_SHMSIZE && errno == ENOSPC) return SQLITE_FULL;
  return rc;
}

int x_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  FileImpl* f = impl_of(file);
  if (f->io()->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  int rc = f->io()->xShmLock(f->real, offset, n, flags);
  // True when the slots [offset, offset + n) include the write lock: offset 0 with n 1 does,
  // offset 1 with n 1 does not. Taking and releasing both advance the epoch, but a refused lock
  // does not.
  if (rc == SQLITE_OK && f->m && offset <= kWriteLock && offset + n > kWriteLock) {
    ++f->m->write_epoch;
  }
  // Only a call for this one slot moves the flag; a range that merely includes it leaves the flag
  // alone.
  if (rc == SQLITE_OK && f->m && offset == kCheckpointLock && n == 1) {
    if (flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE)) {
      f->m->checkpointing = true;
    } else if (flags & SQLITE_SHM_UNLOCK) {
      f->m->checkpointing = false;
      // A page image left over from the checkpoint must not outlive it, or a later main-file write
      // could take it for its own page.
      f->m->raw.valid = false;
    }
  }
  return rc;
}

void x_shm_barrier(sqlite3_file* file) {
  FileImpl* f = impl_of(file);
  if (f->io()->iVersion >= 2) f->io()->xShmBarrier(f->real);
}

int x_shm_unmap(sqlite3_file* file, int delete_flag) {
  FileImpl* f = impl_of(file);
  if (f->io()->iVersion < 2) return SQLITE_OK;
  return f->io()->xShmUnmap(f->real, delete_flag);
}

int x_fetch(sqlite3_file* file, sqlite3_int64 off, int amt, void** pp) {
  FileImpl* f = impl_of(file);
  *pp = nullptr;
  // Mapped pages would be ciphertext: keyed files are always read with xRead.
  if (f->keyed() || f->io()->iVersion < 3) return SQLITE_OK;
  return f->io()->xFetch(f->real, off, amt, pp);
}

int x_unfetch(sqlite3_file* file, sqlite3_int64 off, void* p) {
  FileImpl* f = impl_of(file);
  if (f->io()->iVersion < 3) return SQLITE_OK;
  return f->io()->xUnfetch(f->real, off, p);
}

}  // namespace

// The leading 3 announces the shared-memory and mapping methods whatever the real file offers,
// which is why those methods check its iVersion before calling down.
const sqlite3_io_methods kMethods = {
    3,
    x_close,
    x_read,
    x_write,
    x_truncate,
    x_sync,
    x_file_size,
    x_lock,
    x_unlock,
    x_check_reserved_lock,
    x_file_control,
    x_sector_size,
    x_device_characteristics,
    x_shm_map,
    x_shm_lock,
    x_shm_barrier,
    x_shm_unmap,
    x_fetch,
    x_unfetch,
};

}  // namespace qzt::cipher_vfs
