#include "db/cipher_journal.h"

#include <sqlite3.h>

#include <cstring>
#include <new>

namespace qzt::cipher_vfs {
namespace {

// The pager's sample of a journal page: every 200th byte from P-200 down.
uint32_t journal_sample(const unsigned char* page) {
  uint32_t sum = 0;
  for (int i = kPage - 200; i > 0; i -= 200) sum += page[i];
  return sum;
}

JournalState* journal_state(FileImpl* f) {
  if (!f->j) f->j.reset(new (std::nothrow) JournalState());
  return f->j.get();
}

}  // namespace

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

}  // namespace qzt::cipher_vfs
