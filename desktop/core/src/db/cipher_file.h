// What the encryption layer keeps beside each file that SQLite opens through
// it: its kind, the real file of the VFS below, and for a keyed main file its
// page codec, the page image that a checkpoint or a rollback hands over, and a
// page buffer; with the byte helpers that the formats it rewrites share. The
// layer's own (db/cipher_*.cpp): nothing else includes it.
#pragma once

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "db/page_codec.h"
#include "db/wal_format.h"

namespace qzt::cipher_vfs {

using cipher::kPageSize;
using cipher::PageCodec;

constexpr int kPage = static_cast<int>(kPageSize);
constexpr int kReserveBytes = static_cast<int>(cipher::kReserve);

using wal::get_be32;
using wal::put_be32;

// Puts the slice of the SQLite magic that falls into [from, from + len) of a
// page into `out` (which holds that slice).
inline void put_magic(unsigned char* out, int64_t from, int64_t len) {
  for (int64_t i = from; i < from + len && i < static_cast<int64_t>(cipher::kSaltSize); ++i) {
    out[i - from] = static_cast<unsigned char>(cipher::kSqliteMagic[i]);
  }
}

enum class Kind { Main, Wal, Journal, Other };

// A stored page image that the next main-file write may store unchanged: the
// ciphertext of a WAL frame being checkpointed, or a journal record that did
// not authenticate (a rollback then restores the bytes that were there).
struct RawPage {
  bool valid = false;
  uint32_t pgno = 0;
  std::array<unsigned char, kPageSize> bytes{};
};

struct MainState {
  ~MainState() {
    OPENSSL_cleanse(buf.data(), buf.size());
    OPENSSL_cleanse(raw.bytes.data(), raw.bytes.size());
  }
  std::unique_ptr<PageCodec> codec;
  bool checkpointing = false;  // holds the WAL checkpoint lock exclusively
  uint64_t write_epoch = 0;    // changes whenever the WAL write lock is taken or given up
  RawPage raw;
  std::array<unsigned char, kPageSize> buf{};
};

struct WalState;      // cipher_wal.h
struct JournalState;  // cipher_journal.h

struct FileImpl {
  sqlite3_file* real = nullptr;
  Kind kind = Kind::Other;
  const char* name = nullptr;
  sqlite3** pdb = nullptr;       // main file: its connection (SQLITE_FCNTL_PDB)
  bool locked_unkeyed = false;   // main file: SQLite locked it before any key
  FileImpl* main = nullptr;      // WAL and journal: their database file
  std::unique_ptr<MainState> m;  // main file, once keyed
  std::unique_ptr<WalState> w;
  std::unique_ptr<JournalState> j;

  MainState* keyed() const {
    const FileImpl* owner = kind == Kind::Main ? this : main;
    return owner && owner->m && owner->m->codec ? owner->m.get() : nullptr;
  }
  // Made and ended where the WAL's and the journal's state are known
  // (cipher_io.cpp).
  FileImpl();
  ~FileImpl();
  const sqlite3_io_methods* io() const { return real->pMethods; }
};

// What SQLite allocates for one file: our part, then the real file.
struct ShimFile {
  sqlite3_file base;
  FileImpl* impl;
};
constexpr size_t kRealOffset = (sizeof(ShimFile) + 15) & ~size_t{15};

inline FileImpl* impl_of(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file)->impl; }

}  // namespace qzt::cipher_vfs
