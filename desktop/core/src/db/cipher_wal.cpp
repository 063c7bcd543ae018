/*
 * Translates between the plaintext frames SQLite sees and the encrypted frames in the WAL. SQLite
 * writes a frame as a header and then its page; the header is kept as pending so that the page
 * write can take its page number and salts from it and replace its checksum. Each checksum
 * continues the one before, so WalState carries the last stored value beside SQLite's own. Records
 * of frames written here spare header reads, and are believed only while the IV on disk still
 * matches.
 */
#include "db/cipher_wal.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace qzt::cipher_vfs {
namespace {

constexpr int64_t kFrameSize = kFrameHeaderSize + kPage;
constexpr uint32_t kWalMagic = wal::kMagic;

struct FramePos {
  int64_t frame_off;  // start of the frame header
  int64_t within;     // offset inside the frame
};

// Needs an offset at or past the WAL header. With a 32-byte WAL header, 24-byte frame headers and
// 4096-byte pages, a frame takes 4120 bytes: offset 4176 gives rel 4144, index 1, frame_off 4152
// and within 24, the start of that frame's page data.
FramePos locate(int64_t off) {
  const int64_t rel = off - kWalHeaderSize;
  const int64_t index = rel / kFrameSize;
  return {kWalHeaderSize + index * kFrameSize, rel - index * kFrameSize};
}

// Created on first use; null means out of memory, which callers turn into SQLITE_NOMEM.
WalState* wal_state(FileImpl* f) {
  if (!f->w) f->w.reset(new (std::nothrow) WalState());
  return f->w.get();
}

}  // namespace

// No frame starts at -1, so neither offset can match afterwards. The records must go too, because
// the same indexes will hold other pages in the next WAL generation.
void forget_wal_layout(WalState& w) {
  w.pending_off = -1;
  w.header_known = false;
  w.chain_off = -1;
  w.own.clear();
}

namespace {

constexpr size_t kMaxOwnFrames = size_t{1} << 18;  // a 1 GiB WAL

int64_t frame_index(int64_t frame_off) { return (frame_off - kWalHeaderSize) / kFrameSize; }

// Losing a record here is harmless: without one, the page number is read from the frame header and
// the page is authenticated at a checkpoint. Slots skipped by the resize keep pgno 0, which marks
// them as empty.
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
  // Another connection may have reused the slot, or the write after remember_frame may have
  // failed; in both cases the IV on disk differs and the record is ignored.
  return std::memcmp(own.iv.data(), stored + cipher::kUsable, cipher::kIvSize) == 0 ? &own
                                                                                    : nullptr;
}

}  // namespace

int wal_read(FileImpl* f, MainState& m, unsigned char* out, int amt, int64_t off) {
  if (off < kWalHeaderSize) return f->io()->xRead(f->real, out, amt, off);
  const FramePos pos = locate(off);
  // Headers and whole frames are read raw: their checksums cover the ciphertext.
  if (pos.within < kFrameHeaderSize) return f->io()->xRead(f->real, out, amt, off);
  const int64_t data_from = pos.within - kFrameHeaderSize;
  // A read that starts in page data must end within the same page, since the next bytes are
  // another frame's header.
  if (data_from + amt > kPage) return SQLITE_IOERR_READ;
  WalState* w = wal_state(f);
  if (!w) return SQLITE_NOMEM;

  const bool whole = data_from == 0 && amt == kPage;
  unsigned char* page = whole ? out : w->buf.data() + 8;
  int rc = f->io()->xRead(f->real, page, kPage, pos.frame_off + kFrameHeaderSize);
  // The comparison needs the page as stored, so it comes before the decryption in place.
  const OwnFrame* own = rc == SQLITE_OK ? own_frame(*w, frame_index(pos.frame_off), page) : nullptr;
  uint32_t pgno = own ? own->pgno : 0;
  if (rc == SQLITE_OK && !own) {
    unsigned char head[4];
    rc = f->io()->xRead(f->real, head, sizeof head, pos.frame_off);
    pgno = get_be32(head);
  }
  if (rc != SQLITE_OK) {
    // SQLite expects the missing part of a short read as zeros; clearing all of it also removes
    // any ciphertext already read into the buffer.
    if (rc == SQLITE_IOERR_SHORT_READ) std::memset(out, 0, static_cast<size_t>(amt));
    return rc;
  }
  if (pgno == 0) return SQLITE_IOERR_DATA;
  if (m.checkpointing && whole) {
    // The checkpoint copies this frame into the database: hand it the
    // ciphertext (checked unless this connection wrote it), which
    // main_write then stores unchanged.
    if (!own && !m.codec->authentic(pgno, page)) return SQLITE_IOERR_DATA;
    // The caller's buffer and m.raw now hold the same bytes. main_write compares both page number
    // and content before it stores them without encrypting again.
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

namespace {

// The checksum that the frame at `frame_off` continues, and the byte order
// of the WAL. False when the WAL on disk does not match the frame.
bool previous_checksum(FileImpl* f, const MainState& m, WalState& w, int64_t frame_off,
                       const unsigned char* head, const unsigned char* plain, uint32_t sum[2],
                       bool& big_endian) {
  const unsigned char* salts = head + 8;
  // The salts name the WAL generation. When they differ from the cached header's, another
  // connection may have restarted the WAL, so the header is read again once before giving up.
  if (!w.header_known || std::memcmp(w.header.data() + 16, salts, 8) != 0) {
    if (f->io()->xRead(f->real, w.header.data(), kWalHeaderSize, 0) != SQLITE_OK) {
      w.header_known = false;
      return false;
    }
    w.header_known = true;
    if (std::memcmp(w.header.data() + 16, salts, 8) != 0) return false;
  }
  const uint32_t magic = get_be32(w.header.data());
  // The lowest bit of the magic selects the byte order of the checksum words, so it is masked out
  // of the comparison.
  if ((magic & ~uint32_t{1}) != kWalMagic || get_be32(w.header.data() + 8) != kPageSize) {
    return false;
  }
  big_endian = (magic & 1) != 0;
  // The first frame has no predecessor and continues the checksum in the WAL header itself.
  if (frame_off == kWalHeaderSize) {
    sum[0] = get_be32(w.header.data() + 24);
    sum[1] = get_be32(w.header.data() + 28);
    return true;
  }
  const int64_t prev = frame_off - kFrameSize;
  if (w.chain_off == prev && std::memcmp(w.chain_salts.data(), salts, 8) == 0) {
    bool current = w.chain_epoch == m.write_epoch;
    if (!current) {
      // The write lock was released in between, so the cached frame may have been replaced.
      // SQLite's checksum for the new frame is recomputed from the cached plaintext chain; if it
      // equals the one in the header, SQLite still continues from that same frame and the cached
      // ciphertext checksum holds.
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
  // Otherwise the checksum comes from the previous frame's header on disk, bytes 16 to 23.
  unsigned char stored[8];
  if (f->io()->xRead(f->real, stored, sizeof stored, prev + 16) != SQLITE_OK) return false;
  sum[0] = get_be32(stored);
  sum[1] = get_be32(stored + 4);
  return true;
}

}  // namespace

int wal_write(FileImpl* f, MainState& m, const unsigned char* in, int amt, int64_t off) {
  WalState* wp = wal_state(f);
  if (!wp) return SQLITE_NOMEM;
  WalState& w = *wp;

  if (off == 0 && amt == kWalHeaderSize) {
    // Forgotten before the write, so that a failure leaves no layout of the old WAL behind.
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
    // Only a header that reached the file may be paired with the page data that follows.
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
    // Used up here: a second page write to this frame without a new header counts as a rewrite in
    // place.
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
  // The first 8 bytes of the buffer stay free for the checksum, which lets it go out with the page
  // in one write.
  unsigned char* page = w.buf.data() + 8;
  if (!m.codec->encrypt(pgno, in, page)) return SQLITE_IOERR_WRITE;
  remember_frame(w, m.write_epoch, index, pgno, page);

  const bool salted = std::any_of(head + 8, head + 16, [](unsigned char b) { return b != 0; });
  // Later checksums build on earlier ones, so a rewrite at or before the cached frame makes the
  // cached chain useless, while one after it leaves the chain valid.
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
  // The checksum covers the first 8 header bytes, then the page as encrypted.
  wal::checksum(big_endian, head, 8, sum);
  wal::checksum(big_endian, page, kPageSize, sum);
  put_be32(w.buf.data(), sum[0]);
  put_be32(w.buf.data() + 4, sum[1]);
  // Starting at byte 16 of the frame, this replaces the plaintext checksum in the header and fills
  // the page right behind it: 8 + 4096 bytes, up to the frame's end at 4120.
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

}  // namespace qzt::cipher_vfs
