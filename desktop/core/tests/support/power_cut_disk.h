// A disk in memory for SQLite that loses what a power cut loses, under the
// store's encryption layer: while a StoreOnPowerCutDisk lives, open_db puts
// its files there and the store runs unchanged on it.
//
// What it models (the unix VFS on a disk without a battery):
// - Every file has what reads see and what is durable. A write changes the
//   first and is kept in memory with the others since the file's last sync;
//   xSync makes all of them durable (the unix VFS's fdatasync keeps the size
//   too). A truncate is one more such change.
// - A name (made or removed) is durable once its folder is synced. As the
//   unix VFS does, the first xSync of a WAL, rollback journal or
//   super-journal opened with SQLITE_OPEN_CREATE also syncs its folder, and
//   so does xDelete when SQLite asks for it. A new database file is
//   therefore durable only once a journal or WAL beside it was synced.
// - The wal-index (-shm) is memory only: it is lost at a cut, and the first
//   connection to map it finds it zeroed, as SQLite has the unix VFS do.
// - A power cut strikes during the N-th change (write, sync, truncate,
//   delete) after it was armed. Every file goes back to what is durable, and
//   the write under way leaves a random prefix of itself (a torn page);
//   names not yet durable are gone and removed ones come back. In the
//   scattered mode each unsynced change also reaches the disk or not, at
//   random, as the page cache may write any of them back before a sync.
//   Afterwards every call of the files opened before the cut fails, as the
//   program is gone; power_on() brings the disk up as the cut left it.
// - The program's end (killed, or crashed) without a power cut: the files
//   keep what reads see, synced or not, as the OS still holds it; the files
//   the program had open fail every call, so its close checkpoints nothing;
//   the wal-index goes with its last user.
// - A fault: the N-th write or sync after it was armed answers an error
//   code once and writes nothing. A lasting fault (a device gone, a
//   controller reset) answers it at that call and at every write or sync
//   after it, until it is disarmed; it may spare a few writes and syncs
//   right after it strikes (a controller that comes back for a moment), or
//   fail every read from then on as well.
// Files answer SQLITE_IOCAP_POWERSAFE_OVERWRITE and a 4096-byte sector, as
// the unix VFS does by default (without it SQLite pads WAL commits to the
// sector, which the encryption layer refuses).
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "db/cipher_vfs.h"

namespace qzt::test {

class PowerCutDisk {
 public:
  // What a fault answers: an I/O error (SQLITE_IOERR_WRITE on a write,
  // SQLITE_IOERR_FSYNC on a sync) or a full disk (SQLITE_FULL on either).
  enum class Fault { IoError, DiskFull };
  // Whether it strikes once, or at that call and every write or sync after
  // it, and then also every read (the device gone, with nothing cached).
  enum class Lasting { Once, Onwards, OnwardsWithReads };

  // The one disk of the process, registered as the VFS "qzt-power-cut-disk".
  static PowerCutDisk& instance() {
    static PowerCutDisk* disk = new PowerCutDisk();
    return *disk;
  }

  sqlite3_vfs* vfs() { return &vfs_; }

  // No files, power on, nothing armed.
  void reset() {
    std::lock_guard lock(mutex_);
    names_.clear();
    durable_names_.clear();
    powered_ = true;
    ++generation_;
    cut_in_ = 0;
    fault_in_ = 0;
    failing_ = false;
    fault_hit_ = false;
  }

  // A power cut during the `n`-th change from now (n >= 1). `seed` decides
  // the torn prefix and, when `scattered`, which unsynced changes are kept.
  void arm_cut(uint64_t n, uint32_t seed, bool scattered) {
    std::lock_guard lock(mutex_);
    cut_in_ = n;
    cut_random_.seed(seed);
    scattered_ = scattered;
  }
  void disarm_cut() {
    std::lock_guard lock(mutex_);
    cut_in_ = 0;
  }
  bool powered() const {
    std::lock_guard lock(mutex_);
    return powered_;
  }

  // The disk as the last cut left it; files opened before it stay dead.
  void power_on() {
    std::lock_guard lock(mutex_);
    names_.clear();
    durable_names_.clear();
    for (auto& [name, bytes] : after_cut_) {
      auto inode = std::make_shared<Inode>();
      inode->live = inode->durable = std::move(bytes);
      names_[name] = durable_names_[name] = inode;
    }
    after_cut_.clear();
    powered_ = true;
  }

  // The program ends: its open files fail every call from now on, and what
  // they wrote stays for the next program to read.
  void end_program() {
    std::lock_guard lock(mutex_);
    ++generation_;
  }

  // The `n`-th write or sync from now (n >= 1) answers the fault, once or,
  // when it lasts, with every write and sync after it but the `spared`
  // ones that come right after the first.
  void arm_fault(uint64_t n, Fault fault, Lasting lasting = Lasting::Once, uint64_t spared = 0) {
    std::lock_guard lock(mutex_);
    fault_in_ = n;
    fault_ = fault;
    lasting_ = lasting;
    spared_ = spared;
    failing_ = false;
    fault_hit_ = false;
  }
  // The disk takes changes again.
  void disarm_fault() {
    std::lock_guard lock(mutex_);
    fault_in_ = 0;
    failing_ = false;
  }
  bool fault_hit() const {
    std::lock_guard lock(mutex_);
    return fault_hit_;
  }

  // Writes, syncs, truncates and deletes so far.
  uint64_t changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }

  // Every file as reads see it, and putting such a copy back as the durable
  // state; only while no file is open.
  using Snapshot = std::map<std::string, std::vector<unsigned char>>;
  Snapshot snapshot() const {
    std::lock_guard lock(mutex_);
    Snapshot out;
    for (const auto& [name, inode] : names_) out[name] = inode->live;
    return out;
  }
  void restore(const Snapshot& files) {
    std::lock_guard lock(mutex_);
    names_.clear();
    durable_names_.clear();
    for (const auto& [name, bytes] : files) {
      auto inode = std::make_shared<Inode>();
      inode->live = inode->durable = bytes;
      names_[name] = durable_names_[name] = inode;
    }
  }

 private:
  struct Change {
    int64_t offset = 0;                // a write's offset, or the size of a truncate
    std::vector<unsigned char> bytes;  // a write's bytes; empty for a truncate
    bool truncate = false;
  };

  static void apply(std::vector<unsigned char>& file, const Change& change, size_t keep) {
    const auto offset = static_cast<size_t>(change.offset);
    if (change.truncate) {
      file.resize(offset);
      return;
    }
    if (keep == 0) return;
    if (file.size() < offset + keep) file.resize(offset + keep);
    std::memcpy(file.data() + offset, change.bytes.data(), keep);
  }

  static constexpr int kShmSlots = SQLITE_SHM_NLOCK;

  struct Inode {
    std::vector<unsigned char> live;
    std::vector<unsigned char> durable;
    std::vector<Change> unsynced;
    // The database file's locks, by holder.
    int shared = 0;
    const void* reserved = nullptr;
    const void* pending = nullptr;
    const void* exclusive = nullptr;
    // Its wal-index.
    int shm_users = 0;
    std::vector<std::unique_ptr<unsigned char[]>> shm;
    int shm_shared[kShmSlots] = {};
    const void* shm_exclusive[kShmSlots] = {};
  };

  struct File {
    sqlite3_file base;
    PowerCutDisk* disk;
    std::shared_ptr<Inode> inode;
    std::optional<std::string> name;  // none for a nameless temporary file
    uint64_t generation;
    bool delete_on_close;
    bool sync_folder;  // at the first sync, as the unix VFS does for new journals
    int lock;
    bool shm_mapped;
    unsigned shm_shared_bits;
    unsigned shm_exclusive_bits;
  };

  enum class Call { Write, Sync, Truncate, Delete };

  PowerCutDisk() {
    lower_ = sqlite3_vfs_find("unix");
    vfs_.iVersion = 2;
    vfs_.szOsFile = static_cast<int>(sizeof(File));
    vfs_.mxPathname = lower_->mxPathname;
    vfs_.zName = "qzt-power-cut-disk";
    vfs_.pAppData = this;
    vfs_.xOpen = &x_open;
    vfs_.xDelete = &x_delete;
    vfs_.xAccess = &x_access;
    vfs_.xFullPathname = [](sqlite3_vfs* v, const char* name, int n, char* out) {
      return lower(v)->xFullPathname(lower(v), name, n, out);
    };
    vfs_.xDlOpen = [](sqlite3_vfs* v, const char* name) {
      return lower(v)->xDlOpen(lower(v), name);
    };
    vfs_.xDlError = [](sqlite3_vfs* v, int n, char* out) { lower(v)->xDlError(lower(v), n, out); };
    vfs_.xDlSym = [](sqlite3_vfs* v, void* h, const char* s) {
      return lower(v)->xDlSym(lower(v), h, s);
    };
    vfs_.xDlClose = [](sqlite3_vfs* v, void* h) { lower(v)->xDlClose(lower(v), h); };
    vfs_.xRandomness = [](sqlite3_vfs* v, int n, char* out) {
      return lower(v)->xRandomness(lower(v), n, out);
    };
    vfs_.xSleep = [](sqlite3_vfs* v, int us) { return lower(v)->xSleep(lower(v), us); };
    vfs_.xCurrentTime = [](sqlite3_vfs* v, double* out) {
      return lower(v)->xCurrentTime(lower(v), out);
    };
    vfs_.xGetLastError = [](sqlite3_vfs*, int, char*) { return 0; };
    vfs_.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* out) {
      return lower(v)->xCurrentTimeInt64(lower(v), out);
    };
    sqlite3_vfs_register(&vfs_, 0);
  }

  static sqlite3_vfs* lower(sqlite3_vfs* v) { return disk_of(v)->lower_; }
  static PowerCutDisk* disk_of(sqlite3_vfs* v) { return static_cast<PowerCutDisk*>(v->pAppData); }
  static File* file_of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

  static int dead_code(Call call) {
    switch (call) {
      case Call::Write:
        return SQLITE_IOERR_WRITE;
      case Call::Sync:
        return SQLITE_IOERR_FSYNC;
      case Call::Truncate:
        return SQLITE_IOERR_TRUNCATE;
      case Call::Delete:
        return SQLITE_IOERR_DELETE;
    }
    return SQLITE_IOERR;
  }

  bool alive(const File& file) const { return powered_ && file.generation == generation_; }

  static std::string folder_of(const std::string& name) {
    return std::filesystem::path(name).parent_path().string();
  }

  // The folder's entries as they stand become durable.
  void sync_folder(const std::string& folder) {
    for (auto it = durable_names_.begin(); it != durable_names_.end();) {
      if (folder_of(it->first) == folder && !names_.contains(it->first)) {
        it = durable_names_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& [name, inode] : names_) {
      if (folder_of(name) == folder) durable_names_[name] = inode;
    }
  }

  // Called under the lock before a change takes effect: SQLITE_OK to go on,
  // else what the call answers (the cut, or the fault, strikes here).
  int before_change(Call call, Inode* inode, const unsigned char* data, int amount,
                    int64_t offset) {
    if (cut_in_ > 0 && --cut_in_ == 0) {
      cut(call == Call::Write ? inode : nullptr, data, amount, offset);
      return dead_code(call);
    }
    const bool writes = call == Call::Write || call == Call::Sync;
    if (writes && failing_ && spared_ > 0) {
      --spared_;
    } else if (writes && (failing_ || (fault_in_ > 0 && --fault_in_ == 0))) {
      fault_hit_ = true;
      failing_ = lasting_ != Lasting::Once;
      if (fault_ == Fault::DiskFull) return SQLITE_FULL;
      return dead_code(call);
    }
    ++changes_;
    return SQLITE_OK;
  }

  // The power goes: what each durable name holds afterwards.
  void cut(Inode* torn, const unsigned char* data, int amount, int64_t offset) {
    after_cut_.clear();
    std::bernoulli_distribution coin(0.5);
    std::uniform_int_distribution<int> prefix(0, std::max(amount, 0));
    const size_t kept = torn ? static_cast<size_t>(prefix(cut_random_)) : 0;
    for (const auto& [name, inode] : durable_names_) {
      std::vector<unsigned char> bytes = inode->durable;
      if (scattered_) {
        for (const Change& change : inode->unsynced) {
          if (coin(cut_random_)) apply(bytes, change, change.bytes.size());
        }
      }
      if (inode.get() == torn) {
        apply(bytes, Change{offset, std::vector<unsigned char>(data, data + kept), false}, kept);
      }
      after_cut_[name] = std::move(bytes);
    }
    powered_ = false;
    ++generation_;
    ++changes_;
  }

  // --- files ---------------------------------------------------------------

  static int x_close(sqlite3_file* f) {
    File* file = file_of(f);
    PowerCutDisk& disk = *file->disk;
    {
      std::lock_guard lock(disk.mutex_);
      release_locks(*file, SQLITE_LOCK_NONE);
      unmap_shm(*file);
      if (file->delete_on_close && file->name && disk.alive(*file)) {
        auto found = disk.names_.find(*file->name);
        if (found != disk.names_.end() && found->second == file->inode) disk.names_.erase(found);
      }
    }
    file->~File();
    return SQLITE_OK;
  }

  static int x_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
    File* file = file_of(f);
    std::lock_guard lock(file->disk->mutex_);
    if (!file->disk->alive(*file)) return SQLITE_IOERR_READ;
    if (file->disk->failing_ && file->disk->lasting_ == Lasting::OnwardsWithReads) {
      return SQLITE_IOERR_READ;
    }
    const auto& bytes = file->inode->live;
    const auto from = static_cast<size_t>(offset);
    const size_t have = from < bytes.size() ? std::min(bytes.size() - from, size_t(amount)) : 0;
    if (have > 0) std::memcpy(out, bytes.data() + from, have);
    if (have == static_cast<size_t>(amount)) return SQLITE_OK;
    std::memset(static_cast<unsigned char*>(out) + have, 0, static_cast<size_t>(amount) - have);
    return SQLITE_IOERR_SHORT_READ;
  }

  static int x_write(sqlite3_file* f, const void* in, int amount, sqlite3_int64 offset) {
    File* file = file_of(f);
    PowerCutDisk& disk = *file->disk;
    std::lock_guard lock(disk.mutex_);
    if (!disk.alive(*file)) return SQLITE_IOERR_WRITE;
    const auto* data = static_cast<const unsigned char*>(in);
    if (int rc = disk.before_change(Call::Write, file->inode.get(), data, amount, offset)) {
      return rc;
    }
    Change change{offset, std::vector<unsigned char>(data, data + amount), false};
    apply(file->inode->live, change, change.bytes.size());
    file->inode->unsynced.push_back(std::move(change));
    return SQLITE_OK;
  }

  static int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
    File* file = file_of(f);
    PowerCutDisk& disk = *file->disk;
    std::lock_guard lock(disk.mutex_);
    if (!disk.alive(*file)) return SQLITE_IOERR_TRUNCATE;
    if (int rc = disk.before_change(Call::Truncate, file->inode.get(), nullptr, 0, 0)) return rc;
    Change change{size, {}, true};
    apply(file->inode->live, change, 0);
    file->inode->unsynced.push_back(std::move(change));
    return SQLITE_OK;
  }

  static int x_sync(sqlite3_file* f, int) {
    File* file = file_of(f);
    PowerCutDisk& disk = *file->disk;
    std::lock_guard lock(disk.mutex_);
    if (!disk.alive(*file)) return SQLITE_IOERR_FSYNC;
    if (int rc = disk.before_change(Call::Sync, file->inode.get(), nullptr, 0, 0)) return rc;
    Inode& inode = *file->inode;
    for (const Change& change : inode.unsynced) apply(inode.durable, change, change.bytes.size());
    inode.unsynced.clear();
    if (file->sync_folder && file->name) {
      file->sync_folder = false;
      disk.sync_folder(folder_of(*file->name));
    }
    return SQLITE_OK;
  }

  static int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
    File* file = file_of(f);
    std::lock_guard lock(file->disk->mutex_);
    if (!file->disk->alive(*file)) return SQLITE_IOERR_FSTAT;
    *size = static_cast<sqlite3_int64>(file->inode->live.size());
    return SQLITE_OK;
  }

  static int x_lock(sqlite3_file* f, int level) {
    File* file = file_of(f);
    std::lock_guard lock(file->disk->mutex_);
    if (!file->disk->alive(*file)) return SQLITE_IOERR_LOCK;
    Inode& inode = *file->inode;
    if (file->lock >= level) return SQLITE_OK;
    const void* me = file;
    auto other = [me](const void* holder) { return holder && holder != me; };
    if (level == SQLITE_LOCK_SHARED) {
      if (other(inode.pending) || other(inode.exclusive)) return SQLITE_BUSY;
      ++inode.shared;
    } else if (level == SQLITE_LOCK_RESERVED) {
      if (other(inode.reserved) || other(inode.exclusive)) return SQLITE_BUSY;
      inode.reserved = me;
    } else {
      if (other(inode.pending) || other(inode.exclusive)) return SQLITE_BUSY;
      inode.pending = me;
      if (inode.shared > 1) return SQLITE_BUSY;  // readers still there; keeps PENDING
      inode.exclusive = me;
    }
    file->lock = level;
    return SQLITE_OK;
  }

  static void release_locks(File& file, int level) {
    Inode& inode = *file.inode;
    if (file.lock <= level) return;
    if (file.lock >= SQLITE_LOCK_RESERVED) {
      if (inode.reserved == &file) inode.reserved = nullptr;
      if (inode.exclusive == &file) inode.exclusive = nullptr;
    }
    if (inode.pending == &file) inode.pending = nullptr;
    if (level == SQLITE_LOCK_NONE && file.lock >= SQLITE_LOCK_SHARED) --inode.shared;
    file.lock = level;
  }

  static int x_unlock(sqlite3_file* f, int level) {
    File* file = file_of(f);
    std::lock_guard lock(file->disk->mutex_);
    release_locks(*file, level);
    return SQLITE_OK;
  }

  static int x_check_reserved_lock(sqlite3_file* f, int* out) {
    File* file = file_of(f);
    std::lock_guard lock(file->disk->mutex_);
    if (!file->disk->alive(*file)) return SQLITE_IOERR_CHECKRESERVEDLOCK;
    const Inode& inode = *file->inode;
    *out = inode.reserved || inode.pending || inode.exclusive;
    return SQLITE_OK;
  }

  static int x_file_control(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
  static int x_sector_size(sqlite3_file*) { return 4096; }
  static int x_device_characteristics(sqlite3_file*) { return SQLITE_IOCAP_POWERSAFE_OVERWRITE; }

  static int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    File* file = file_of(f);
    std::lock_guard lock(file->disk->mutex_);
    *out = nullptr;
    if (!file->disk->alive(*file)) return SQLITE_IOERR_SHMMAP;
    Inode& inode = *file->inode;
    if (!file->shm_mapped) {
      file->shm_mapped = true;
      if (inode.shm_users++ == 0) inode.shm.clear();  // the first user finds it zeroed
    }
    const auto index = static_cast<size_t>(region);
    if (index >= inode.shm.size()) {
      if (!extend) return SQLITE_OK;
      while (inode.shm.size() <= index) {
        inode.shm.push_back(std::make_unique<unsigned char[]>(static_cast<size_t>(size)));
      }
    }
    *out = inode.shm[index].get();
    return SQLITE_OK;
  }

  static void release_shm_locks(File& file, unsigned mask) {
    Inode& inode = *file.inode;
    for (int i = 0; i < kShmSlots; ++i) {
      const unsigned bit = 1u << i;
      if (!(mask & bit)) continue;
      if (file.shm_exclusive_bits & bit) inode.shm_exclusive[i] = nullptr;
      if (file.shm_shared_bits & bit) --inode.shm_shared[i];
    }
    file.shm_exclusive_bits &= ~mask;
    file.shm_shared_bits &= ~mask;
  }

  static int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    File* file = file_of(f);
    std::lock_guard lock(file->disk->mutex_);
    const unsigned mask = ((1u << n) - 1) << offset;
    if (flags & SQLITE_SHM_UNLOCK) {
      release_shm_locks(*file, mask);
      return SQLITE_OK;
    }
    if (!file->disk->alive(*file)) return SQLITE_IOERR_SHMLOCK;
    Inode& inode = *file->inode;
    for (int i = offset; i < offset + n; ++i) {
      const unsigned bit = 1u << i;
      const bool mine = file->shm_shared_bits & bit;
      if (inode.shm_exclusive[i] && inode.shm_exclusive[i] != file) return SQLITE_BUSY;
      if ((flags & SQLITE_SHM_EXCLUSIVE) && inode.shm_shared[i] - (mine ? 1 : 0) > 0) {
        return SQLITE_BUSY;
      }
    }
    for (int i = offset; i < offset + n; ++i) {
      const unsigned bit = 1u << i;
      if (flags & SQLITE_SHM_EXCLUSIVE) {
        if (file->shm_shared_bits & bit) release_shm_locks(*file, bit);
        inode.shm_exclusive[i] = file;
        file->shm_exclusive_bits |= bit;
      } else if (!((file->shm_shared_bits | file->shm_exclusive_bits) & bit)) {
        ++inode.shm_shared[i];
        file->shm_shared_bits |= bit;
      }
    }
    return SQLITE_OK;
  }

  static void x_shm_barrier(sqlite3_file*) { std::atomic_thread_fence(std::memory_order_seq_cst); }

  static void unmap_shm(File& file) {
    release_shm_locks(file, ~0u);
    if (!file.shm_mapped) return;
    file.shm_mapped = false;
    if (--file.inode->shm_users == 0) file.inode->shm.clear();
  }

  static int x_shm_unmap(sqlite3_file* f, int) {
    File* file = file_of(f);
    std::lock_guard lock(file->disk->mutex_);
    unmap_shm(*file);
    return SQLITE_OK;
  }

  static constexpr sqlite3_io_methods kMethods = {
      2,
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
      nullptr,
      nullptr,
  };

  // --- the VFS -------------------------------------------------------------

  static int x_open(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* f, int flags,
                    int* out_flags) {
    PowerCutDisk& disk = *disk_of(v);
    f->pMethods = nullptr;
    std::lock_guard lock(disk.mutex_);
    if (!disk.powered_) return SQLITE_CANTOPEN;
    std::shared_ptr<Inode> inode;
    std::optional<std::string> key;
    if (name) {
      key = name;
      auto found = disk.names_.find(*key);
      if (found != disk.names_.end()) {
        if (flags & SQLITE_OPEN_EXCLUSIVE) return SQLITE_CANTOPEN;
        inode = found->second;
      } else {
        if (!(flags & SQLITE_OPEN_CREATE)) return SQLITE_CANTOPEN;
        inode = disk.names_[*key] = std::make_shared<Inode>();
      }
    } else {
      inode = std::make_shared<Inode>();
    }
    const bool journal =
        flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL);
    new (f) File{{&kMethods},
                 &disk,
                 std::move(inode),
                 std::move(key),
                 disk.generation_,
                 (flags & SQLITE_OPEN_DELETEONCLOSE) != 0,
                 journal && (flags & SQLITE_OPEN_CREATE),
                 SQLITE_LOCK_NONE,
                 false,
                 0,
                 0};
    if (out_flags) *out_flags = flags;
    return SQLITE_OK;
  }

  static int x_delete(sqlite3_vfs* v, const char* name, int sync_dir) {
    PowerCutDisk& disk = *disk_of(v);
    std::lock_guard lock(disk.mutex_);
    if (!disk.powered_) return SQLITE_IOERR_DELETE;
    auto found = disk.names_.find(name);
    if (found == disk.names_.end()) return SQLITE_IOERR_DELETE_NOENT;
    if (int rc = disk.before_change(Call::Delete, nullptr, nullptr, 0, 0)) return rc;
    disk.names_.erase(found);
    if (sync_dir) disk.sync_folder(folder_of(name));
    return SQLITE_OK;
  }

  // As the unix VFS: an empty file does not exist.
  static int x_access(sqlite3_vfs* v, const char* name, int flags, int* out) {
    PowerCutDisk& disk = *disk_of(v);
    std::lock_guard lock(disk.mutex_);
    if (!disk.powered_) return SQLITE_IOERR_ACCESS;
    auto found = disk.names_.find(name);
    *out = found != disk.names_.end() &&
           (flags != SQLITE_ACCESS_EXISTS || !found->second->live.empty());
    return SQLITE_OK;
  }

  mutable std::mutex mutex_;
  sqlite3_vfs vfs_{};
  sqlite3_vfs* lower_ = nullptr;
  std::map<std::string, std::shared_ptr<Inode>> names_;          // the folders as seen
  std::map<std::string, std::shared_ptr<Inode>> durable_names_;  // as a cut leaves them
  std::map<std::string, std::vector<unsigned char>> after_cut_;
  bool powered_ = true;
  uint64_t generation_ = 1;
  uint64_t changes_ = 0;
  uint64_t cut_in_ = 0;
  std::mt19937 cut_random_;
  bool scattered_ = false;
  uint64_t fault_in_ = 0;
  Fault fault_ = Fault::IoError;
  Lasting lasting_ = Lasting::Once;
  uint64_t spared_ = 0;
  bool failing_ = false;  // a lasting fault has struck
  bool fault_hit_ = false;
};

// While it lives, open_db puts stores on the power-cut disk, which starts
// empty: the encryption layer's instance over the disk is the default VFS.
class StoreOnPowerCutDisk {
 public:
  StoreOnPowerCutDisk() {
    disk().reset();
    register_cipher_vfs();
    static sqlite3_vfs* const over_disk =
        make_cipher_vfs_over(disk().vfs(), "qzt-cipher-over-power-cut-disk");
    sqlite3_vfs_register(over_disk, 1);
  }
  ~StoreOnPowerCutDisk() { sqlite3_vfs_register(sqlite3_vfs_find(kCipherVfsName), 1); }
  StoreOnPowerCutDisk(const StoreOnPowerCutDisk&) = delete;
  StoreOnPowerCutDisk& operator=(const StoreOnPowerCutDisk&) = delete;

  PowerCutDisk& disk() { return PowerCutDisk::instance(); }
};

}  // namespace qzt::test
