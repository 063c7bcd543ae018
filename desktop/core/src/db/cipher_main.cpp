/*
 * Passes SQLite's reads and writes of the main database through the connection's page codec. A
 * read walks the pages its range touches, decrypting a whole page in the caller's buffer and a
 * partial one in m.buf. A write puts its ciphertext in that same m.buf, so nothing in it survives
 * the next call. m.raw lets one matching write skip encryption.
 */
#include "db/cipher_main.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace qzt::cipher_vfs {
namespace {

// SQLite keeps the page size big-endian in bytes 16 and 17, with 65536 written as 1; 4096 gives 16
// and 0. Byte 20 is the reserve per page.
bool header_says_our_layout(const unsigned char* page1) {
  return page1[16] == (kPage >> 8) && page1[17] == ((kPage >> 16) & 0xff) &&
         page1[20] == kReserveBytes;
}

enum class Stored { Ok, Absent, Partial };

// Reads the stored page at `page_off`. Absent: the file ends before it.
int read_stored_page(FileImpl* f, unsigned char* page, int64_t page_off, Stored& state) {
  int rc = f->io()->xRead(f->real, page, kPage, page_off);
  state = Stored::Ok;
  // The file size tells a missing page from a cut one: with 4096-byte pages and 5000 bytes stored,
  // offset 4096 is Partial and 8192 is Absent.
  if (rc == SQLITE_IOERR_SHORT_READ) {
    sqlite3_int64 size = 0;
    rc = f->io()->xFileSize(f->real, &size);
    if (rc != SQLITE_OK) return rc;
    state = size <= page_off ? Stored::Absent : Stored::Partial;
    return SQLITE_OK;
  }
  return rc;
}

}  // namespace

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
    // A cut page skips the codec and counts as not authentic.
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
  // A handed-over image serves only the very next write, matching or not, so a stale one cannot
  // later let bytes through unencrypted.
  m.raw.valid = false;
  if (pgno == 1 && !header_says_our_layout(in)) return SQLITE_IOERR_WRITE;
  if (!m.codec->encrypt(pgno, in, m.buf.data())) return SQLITE_IOERR_WRITE;
  return f->io()->xWrite(f->real, m.buf.data(), kPage, off);
}

}  // namespace qzt::cipher_vfs
