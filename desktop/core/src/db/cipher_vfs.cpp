// How the layer sits under an unmodified SQLite:
// - `PRAGMA key` reaches the main file as SQLITE_FCNTL_PRAGMA during prepare;
//   the file reads its salt, derives the keys and asks the b-tree for 80
//   reserve bytes per page (SQLITE_FCNTL_RESERVE_BYTES).
// - The main file is read page by page (any slice) and written whole pages.
// - WAL frame headers and whole-frame reads pass raw; page data inside a frame
//   is encrypted with the header's page number and the frame checksum is
//   recomputed over the ciphertext, so recovery checks what is on disk.
// - Rollback journal records (pgno, page, checksum) carry the encrypted page,
//   and the checksum is corrected for it.
// - Any write whose shape is not one of these fails with SQLITE_IOERR_WRITE:
//   nothing is ever stored in the clear.
#include "db/cipher_vfs.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "db/page_codec.h"
#include "db/wal_format.h"
#include "text/ascii.h"

namespace qzt {
namespace {

using cipher::kPageSize;
using cipher::PageCodec;

using wal::get_be32;
using wal::put_be32;

constexpr int kPage = static_cast<int>(kPageSize);
constexpr int64_t kWalHeaderSize = wal::kHeaderSize;
constexpr int64_t kFrameHeaderSize = wal::kFrameHeaderSize;
constexpr int64_t kFrameSize = kFrameHeaderSize + kPage;
constexpr uint32_t kWalMagic = wal::kMagic;
constexpr int kWriteLock = 0;               // WAL_WRITE_LOCK of the wal-index
constexpr int kCheckpointLock = 1;          // WAL_CKPT_LOCK
constexpr int kReserveBytes = static_cast<int>(cipher::kReserve);

// The pager's sample of a journal page: every 200th byte from P-200 down.
uint32_t journal_sample(const unsigned char* page) {
  uint32_t sum = 0;
  for (int i = kPage - 200; i > 0; i -= 200) sum += page[i];
  return sum;
}

void decode_hex(const char* text, unsigned char* out, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) {
    out[i] = static_cast<unsigned char>((hex_digit_value(text[2 * i]) << 4) |
                                        hex_digit_value(text[2 * i + 1]));
  }
}

// Puts the slice of the SQLite magic that falls into [from, from + len) of a
// page into `out` (which holds that slice).
void put_magic(unsigned char* out, int64_t from, int64_t len) {
  for (int64_t i = from; i < from + len && i < static_cast<int64_t>(cipher::kSaltSize); ++i) {
    out[i - from] = static_cast<unsigned char>(cipher::kSqliteMagic[i]);
  }
}

bool header_says_our_layout(const unsigned char* page1) {
  return page1[16] == (kPage >> 8) && page1[17] == ((kPage >> 16) & 0xff) &&
         page1[20] == kReserveBytes;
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

// A frame this connection wrote, known again by its random IV.
struct OwnFrame {
  uint32_t pgno = 0;
  uint64_t epoch = 0;  // write_epoch when it was written
  std::array<unsigned char, cipher::kIvSize> iv{};
};

struct WalState {
  ~WalState() { OPENSSL_cleanse(buf.data(), buf.size()); }
  // The frame header written last, until its page data follows.
  int64_t pending_off = -1;
  std::array<unsigned char, kFrameHeaderSize> pending{};
  // The WAL header as last written or read.
  bool header_known = false;
  std::array<unsigned char, kWalHeaderSize> header{};
  // The checksum stored with the frame at `chain_off` (WAL generation
  // `chain_salts`) and the one SQLite computed for it over the plaintext.
  // It is known to be current while this connection keeps the write lock it
  // held then, or when SQLite's own chain still continues from that frame
  // (another writer may have reused the slot of a rolled-back frame).
  int64_t chain_off = -1;
  uint64_t chain_epoch = 0;
  std::array<unsigned char, 8> chain_salts{};
  uint32_t chain[2]{};
  uint32_t sqlite_chain[2]{};
  // Frames written by this connection in the current WAL, by index: their
  // page numbers need no header read, and a checkpoint copies them unchecked.
  std::vector<OwnFrame> own;
  // Checksum bytes followed by one encrypted page.
  std::array<unsigned char, 8 + kPageSize> buf{};
};

struct JournalState {
  ~JournalState() { OPENSSL_cleanse(buf.data(), buf.size()); }
  int64_t pgno_off = -1;  // where the record's page number was just written
  uint32_t pgno = 0;
  int64_t cksum_off = -1;  // where that record's checksum goes, and its correction
  uint32_t cksum_delta = 0;
  int64_t read_cksum_off = -1;  // the same when a record is read back
  uint32_t read_delta = 0;
  std::array<unsigned char, kPageSize> buf{};
};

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
  const sqlite3_io_methods* io() const { return real->pMethods; }
};

// What SQLite allocates for one file: our part, then the real file.
struct ShimFile {
  sqlite3_file base;
  FileImpl* impl;
};
constexpr size_t kRealOffset = (sizeof(ShimFile) + 15) & ~size_t{15};

FileImpl* impl_of(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file)->impl; }

extern const sqlite3_io_methods kMethods;

// --- main database file ------------------------------------------------------

enum class Stored { Ok, Absent, Partial };

// Reads the stored page at `page_off`. Absent: the file ends before it.
int read_stored_page(FileImpl* f, unsigned char* page, int64_t page_off, Stored& state) {
  int rc = f->io()->xRead(f->real, page, kPage, page_off);
  state = Stored::Ok;
  if (rc == SQLITE_IOERR_SHORT_READ) {
    sqlite3_int64 size = 0;
    rc = f->io()->xFileSize(f->real, &size);
    if (rc != SQLITE_OK) return rc;
    state = size <= page_off ? Stored::Absent : Stored::Partial;
    return SQLITE_OK;
  }
  return rc;
}

int main_read(FileImpl* f, MainState& m, unsigned char* out, int amt, int64_t off) {
  const int64_t end = off + amt;
  int result = SQLITE_OK;
  for (int64_t page_off = off - off % kPage; page_off < end; page_off += kPage) {
    const int64_t from = std::max(off, page_off);
    const int64_t to = std::min(end, page_off + kPage);
    unsigned char* slice = out + (from - off);
    const bool whole = from == page_off && to == page_off + kPage;
    unsigned char* page = whole ? slice : m.buf.data();
    const auto pgno = static_cast<uint32_t>(page_off / kPage + 1);
    Stored state;
    int rc = read_stored_page(f, page, page_off, state);
    if (rc != SQLITE_OK) return rc;
    if (state == Stored::Absent) {
      std::memset(slice, 0, static_cast<size_t>(to - from));
      result = SQLITE_IOERR_SHORT_READ;
      continue;
    }
    auto opened =
        state == Stored::Ok ? m.codec->decrypt(pgno, page, page) : PageCodec::Opened::NotAuthentic;
    if (opened == PageCodec::Opened::Ok) {
      if (!whole) std::memcpy(slice, page + (from - page_off), static_cast<size_t>(to - from));
      continue;
    }
    if (opened == PageCodec::Opened::NotAuthentic && pgno == 1) {
      // A zeroed header with the magic: SQLite answers SQLITE_NOTADB.
      std::memset(out, 0, static_cast<size_t>(amt));
      put_magic(out, off, amt);
      return SQLITE_OK;
    }
    return opened == PageCodec::Opened::Failed ? SQLITE_IOERR_READ : SQLITE_IOERR_DATA;
  }
  return result;
}

int main_write(FileImpl* f, MainState& m, const unsigned char* in, int amt, int64_t off) {
  if (amt != kPage || off % kPage != 0) return SQLITE_IOERR_WRITE;
  const auto pgno = static_cast<uint32_t>(off / kPage + 1);
  if (m.raw.valid && m.raw.pgno == pgno && std::memcmp(in, m.raw.bytes.data(), kPageSize) == 0) {
    m.raw.valid = false;
    return f->io()->xWrite(f->real, in, kPage, off);
  }
  m.raw.valid = false;
  if (pgno == 1 && !header_says_our_layout(in)) return SQLITE_IOERR_WRITE;
  if (!m.codec->encrypt(pgno, in, m.buf.data())) return SQLITE_IOERR_WRITE;
  return f->io()->xWrite(f->real, m.buf.data(), kPage, off);
}

// --- WAL -------------------------------------------------------------------

struct FramePos {
  int64_t frame_off;  // start of the frame header
  int64_t within;     // offset inside the frame
};

FramePos locate(int64_t off) {
  const int64_t rel = off - kWalHeaderSize;
  const int64_t index = rel / kFrameSize;
  return {kWalHeaderSize + index * kFrameSize, rel - index * kFrameSize};
}

WalState* wal_state(FileImpl* f) {
  if (!f->w) f->w.reset(new (std::nothrow) WalState());
  return f->w.get();
}

void forget_wal_layout(WalState& w) {
  w.pending_off = -1;
  w.header_known = false;
  w.chain_off = -1;
  w.own.clear();
}

constexpr size_t kMaxOwnFrames = size_t{1} << 18;  // a 1 GiB WAL

int64_t frame_index(int64_t frame_off) { return (frame_off - kWalHeaderSize) / kFrameSize; }

void remember_frame(WalState& w, uint64_t epoch, int64_t index, uint32_t pgno,
                    const unsigned char* stored) {
  const auto i = static_cast<size_t>(index);
  if (i >= kMaxOwnFrames) return;
  try {
    if (w.own.size() <= i) w.own.resize(i + 1);
  } catch (const std::bad_alloc&) {
    return;
  }
  w.own[i].pgno = pgno;
  w.own[i].epoch = epoch;
  std::memcpy(w.own[i].iv.data(), stored + cipher::kUsable, cipher::kIvSize);
}

// The record of a stored frame page when this connection wrote it.
const OwnFrame* own_frame(const WalState& w, int64_t index, const unsigned char* stored) {
  const auto i = static_cast<size_t>(index);
  if (i >= w.own.size() || w.own[i].pgno == 0) return nullptr;
  const OwnFrame& own = w.own[i];
  return std::memcmp(own.iv.data(), stored + cipher::kUsable, cipher::kIvSize) == 0 ? &own
                                                                                    : nullptr;
}

int wal_read(FileImpl* f, MainState& m, unsigned char* out, int amt, int64_t off) {
  if (off < kWalHeaderSize) return f->io()->xRead(f->real, out, amt, off);
  const FramePos pos = locate(off);
  // Headers and whole frames are read raw: their checksums cover the ciphertext.
  if (pos.within < kFrameHeaderSize) return f->io()->xRead(f->real, out, amt, off);
  const int64_t data_from = pos.within - kFrameHeaderSize;
  if (data_from + amt > kPage) return SQLITE_IOERR_READ;
  WalState* w = wal_state(f);
  if (!w) return SQLITE_NOMEM;

  const bool whole = data_from == 0 && amt == kPage;
  unsigned char* page = whole ? out : w->buf.data() + 8;
  int rc = f->io()->xRead(f->real, page, kPage, pos.frame_off + kFrameHeaderSize);
  const OwnFrame* own = rc == SQLITE_OK ? own_frame(*w, frame_index(pos.frame_off), page) : nullptr;
  uint32_t pgno = own ? own->pgno : 0;
  if (rc == SQLITE_OK && !own) {
    unsigned char head[4];
    rc = f->io()->xRead(f->real, head, sizeof head, pos.frame_off);
    pgno = get_be32(head);
  }
  if (rc != SQLITE_OK) {
    if (rc == SQLITE_IOERR_SHORT_READ) std::memset(out, 0, static_cast<size_t>(amt));
    return rc;
  }
  if (pgno == 0) return SQLITE_IOERR_DATA;
  if (m.checkpointing && whole) {
    // The checkpoint copies this frame into the database: hand it the
    // ciphertext (checked unless this connection wrote it), which
    // main_write then stores unchanged.
    if (!own && !m.codec->authentic(pgno, page)) return SQLITE_IOERR_DATA;
    m.raw.valid = true;
    m.raw.pgno = pgno;
    std::memcpy(m.raw.bytes.data(), page, kPageSize);
    return SQLITE_OK;
  }
  const auto opened = m.codec->decrypt(pgno, page, page);
  if (opened == PageCodec::Opened::Ok) {
    if (!whole) std::memcpy(out, page + data_from, static_cast<size_t>(amt));
    return SQLITE_OK;
  }
  if (opened == PageCodec::Opened::NotAuthentic && pgno == 1) {
    std::memset(out, 0, static_cast<size_t>(amt));
    put_magic(out, data_from, amt);
    return SQLITE_OK;
  }
  return opened == PageCodec::Opened::Failed ? SQLITE_IOERR_READ : SQLITE_IOERR_DATA;
}

// The checksum that the frame at `frame_off` continues, and the byte order
// of the WAL. False when the WAL on disk does not match the frame.
bool previous_checksum(FileImpl* f, const MainState& m, WalState& w, int64_t frame_off,
                       const unsigned char* head, const unsigned char* plain, uint32_t sum[2],
                       bool& big_endian) {
  const unsigned char* salts = head + 8;
  if (!w.header_known || std::memcmp(w.header.data() + 16, salts, 8) != 0) {
    if (f->io()->xRead(f->real, w.header.data(), kWalHeaderSize, 0) != SQLITE_OK) {
      w.header_known = false;
      return false;
    }
    w.header_known = true;
    if (std::memcmp(w.header.data() + 16, salts, 8) != 0) return false;
  }
  const uint32_t magic = get_be32(w.header.data());
  if ((magic & ~uint32_t{1}) != kWalMagic || get_be32(w.header.data() + 8) != kPageSize) {
    return false;
  }
  big_endian = (magic & 1) != 0;
  if (frame_off == kWalHeaderSize) {
    sum[0] = get_be32(w.header.data() + 24);
    sum[1] = get_be32(w.header.data() + 28);
    return true;
  }
  const int64_t prev = frame_off - kFrameSize;
  if (w.chain_off == prev && std::memcmp(w.chain_salts.data(), salts, 8) == 0) {
    bool current = w.chain_epoch == m.write_epoch;
    if (!current) {
      uint32_t check[2] = {w.sqlite_chain[0], w.sqlite_chain[1]};
      wal::checksum(big_endian, head, 8, check);
      wal::checksum(big_endian, plain, kPageSize, check);
      current = check[0] == get_be32(head + 16) && check[1] == get_be32(head + 20);
    }
    if (current) {
      sum[0] = w.chain[0];
      sum[1] = w.chain[1];
      return true;
    }
  }
  unsigned char stored[8];
  if (f->io()->xRead(f->real, stored, sizeof stored, prev + 16) != SQLITE_OK) return false;
  sum[0] = get_be32(stored);
  sum[1] = get_be32(stored + 4);
  return true;
}

int wal_write(FileImpl* f, MainState& m, const unsigned char* in, int amt, int64_t off) {
  WalState* wp = wal_state(f);
  if (!wp) return SQLITE_NOMEM;
  WalState& w = *wp;

  if (off == 0 && amt == kWalHeaderSize) {
    forget_wal_layout(w);
    int rc = f->io()->xWrite(f->real, in, amt, off);
    if (rc == SQLITE_OK) {
      std::memcpy(w.header.data(), in, kWalHeaderSize);
      w.header_known = true;
    }
    return rc;
  }
  if (off < kWalHeaderSize) return SQLITE_IOERR_WRITE;
  const FramePos pos = locate(off);

  if (pos.within == 0 && amt == kFrameHeaderSize) {
    int rc = f->io()->xWrite(f->real, in, amt, off);
    w.pending_off = rc == SQLITE_OK ? off : -1;
    std::memcpy(w.pending.data(), in, kFrameHeaderSize);
    if (off == w.chain_off) {
      const bool salted = std::any_of(in + 8, in + 16, [](unsigned char b) { return b != 0; });
      if (rc == SQLITE_OK && salted) {
        // Right as it stands for a header that SQLite recomputed over the
        // stored frame; replaced below when page data follows.
        w.chain_epoch = m.write_epoch;
        std::memcpy(w.chain_salts.data(), in + 8, 8);
        w.chain[0] = w.sqlite_chain[0] = get_be32(in + 16);
        w.chain[1] = w.sqlite_chain[1] = get_be32(in + 20);
      } else {
        w.chain_off = -1;
      }
    }
    return rc;
  }

  if (pos.within != kFrameHeaderSize || amt != kPage) return SQLITE_IOERR_WRITE;
  unsigned char head[kFrameHeaderSize];
  const int64_t index = frame_index(pos.frame_off);
  const bool fresh = w.pending_off == pos.frame_off;
  if (fresh) {
    std::memcpy(head, w.pending.data(), sizeof head);
    w.pending_off = -1;
  } else if (static_cast<size_t>(index) < w.own.size() && w.own[index].pgno != 0 &&
             w.own[index].epoch == m.write_epoch) {
    // Rewritten in place within the transaction that wrote it.
    put_be32(head, w.own[index].pgno);
  } else if (f->io()->xRead(f->real, head, sizeof head, pos.frame_off) != SQLITE_OK) {
    return SQLITE_IOERR_WRITE;  // page data for a frame that has no header
  }
  const uint32_t pgno = get_be32(head);
  if (pgno == 0) return SQLITE_IOERR_WRITE;
  unsigned char* page = w.buf.data() + 8;
  if (!m.codec->encrypt(pgno, in, page)) return SQLITE_IOERR_WRITE;
  remember_frame(w, m.write_epoch, index, pgno, page);

  const bool salted = std::any_of(head + 8, head + 16, [](unsigned char b) { return b != 0; });
  if (!fresh || !salted) {
    // A frame rewritten in place, or one of SQLite's zero-salt frames: the
    // checksums are rewritten over the stored frames at commit.
    if (w.chain_off >= pos.frame_off) w.chain_off = -1;
    return f->io()->xWrite(f->real, page, kPage, off);
  }
  uint32_t sum[2];
  bool big_endian = false;
  if (!previous_checksum(f, m, w, pos.frame_off, head, in, sum, big_endian)) {
    w.chain_off = -1;
    return SQLITE_IOERR_WRITE;
  }
  wal::checksum(big_endian, head, 8, sum);
  wal::checksum(big_endian, page, kPageSize, sum);
  put_be32(w.buf.data(), sum[0]);
  put_be32(w.buf.data() + 4, sum[1]);
  int rc = f->io()->xWrite(f->real, w.buf.data(), 8 + kPage, pos.frame_off + 16);
  if (rc == SQLITE_OK) {
    w.chain_off = pos.frame_off;
    w.chain_epoch = m.write_epoch;
    std::memcpy(w.chain_salts.data(), head + 8, 8);
    w.chain[0] = sum[0];
    w.chain[1] = sum[1];
    w.sqlite_chain[0] = get_be32(head + 16);
    w.sqlite_chain[1] = get_be32(head + 20);
  } else {
    w.chain_off = -1;
  }
  return rc;
}

// --- rollback journal --------------------------------------------------------

JournalState* journal_state(FileImpl* f) {
  if (!f->j) f->j.reset(new (std::nothrow) JournalState());
  return f->j.get();
}

int journal_write(FileImpl* f, MainState& m, const unsigned char* in, int amt, int64_t off) {
  JournalState* j = journal_state(f);
  if (!j) return SQLITE_NOMEM;
  if (amt == 4 && j->cksum_off == off) {
    unsigned char fixed[4];
    put_be32(fixed, get_be32(in) + j->cksum_delta);
    j->cksum_off = -1;
    return f->io()->xWrite(f->real, fixed, sizeof fixed, off);
  }
  if (amt == kPage) {
    if (j->pgno_off != off - 4 || j->pgno == 0) return SQLITE_IOERR_WRITE;
    j->pgno_off = -1;
    if (!m.codec->encrypt(j->pgno, in, j->buf.data())) return SQLITE_IOERR_WRITE;
    j->cksum_delta = journal_sample(j->buf.data()) - journal_sample(in);
    j->cksum_off = off + kPage;
    return f->io()->xWrite(f->real, j->buf.data(), kPage, off);
  }
  if (amt > kPage) return SQLITE_IOERR_WRITE;
  if (amt == 4) {
    j->pgno_off = off;
    j->pgno = get_be32(in);
  } else {
    j->pgno_off = -1;
  }
  // Headers, record page numbers and super-journal names are plaintext.
  return f->io()->xWrite(f->real, in, amt, off);
}

int journal_read(FileImpl* f, MainState& m, unsigned char* out, int amt, int64_t off) {
  JournalState* j = journal_state(f);
  if (!j) return SQLITE_NOMEM;
  if (amt == 4 && j->read_cksum_off == off) {
    j->read_cksum_off = -1;
    int rc = f->io()->xRead(f->real, out, amt, off);
    if (rc == SQLITE_OK) put_be32(out, get_be32(out) + j->read_delta);
    return rc;
  }
  if (amt != kPage || off < 4) return f->io()->xRead(f->real, out, amt, off);
  j->read_cksum_off = -1;
  unsigned char head[4];
  int rc = f->io()->xRead(f->real, head, sizeof head, off - 4);
  if (rc == SQLITE_OK) rc = f->io()->xRead(f->real, out, amt, off);
  if (rc != SQLITE_OK) {
    if (rc == SQLITE_IOERR_SHORT_READ) std::memset(out, 0, static_cast<size_t>(amt));
    return rc;  // a torn record: the pager stops at a short read
  }
  const uint32_t pgno = get_be32(head);
  if (pgno == 0) return SQLITE_OK;  // the pager stops at page number 0
  const uint32_t stored_sample = journal_sample(out);
  const auto opened = m.codec->decrypt(pgno, out, out);
  if (opened == PageCodec::Opened::Ok) {
    j->read_delta = journal_sample(out) - stored_sample;
    j->read_cksum_off = off + kPage;
    return SQLITE_OK;
  }
  if (opened == PageCodec::Opened::Failed) return SQLITE_IOERR_READ;
  // Not ours to read (another key, or a torn record): the pager's own checksum
  // decides; a record it plays back is put back into the database as stored.
  m.raw.valid = true;
  m.raw.pgno = pgno;
  std::memcpy(m.raw.bytes.data(), out, kPageSize);
  return SQLITE_OK;
}

// --- PRAGMA key ----------------------------------------------------------------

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

// --- io methods ------------------------------------------------------------------

int x_close(sqlite3_file* file) {
  FileImpl* f = impl_of(file);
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
  if (rc == SQLITE_OK && f->m && offset <= kWriteLock && offset + n > kWriteLock) {
    ++f->m->write_epoch;
  }
  if (rc == SQLITE_OK && f->m && offset == kCheckpointLock && n == 1) {
    if (flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE)) {
      f->m->checkpointing = true;
    } else if (flags & SQLITE_SHM_UNLOCK) {
      f->m->checkpointing = false;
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

// --- the VFS ---------------------------------------------------------------------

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
