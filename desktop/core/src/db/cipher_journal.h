// The rollback journal under the encryption layer: each record (page number,
// page, checksum) carries the encrypted page, its checksum corrected for the
// ciphertext, and the correction is taken off again as the record is read
// back; headers, page numbers and super-journal names stay plaintext. A record
// that does not authenticate is handed to the main file as stored
// (MainState::raw), so a rollback restores the bytes that were there.
#pragma once

#include <array>
#include <cstdint>

#include "db/cipher_file.h"

namespace qzt::cipher_vfs {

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

int journal_write(FileImpl* f, MainState& m, const unsigned char* in, int amt, int64_t off);
int journal_read(FileImpl* f, MainState& m, unsigned char* out, int amt, int64_t off);

}  // namespace qzt::cipher_vfs
