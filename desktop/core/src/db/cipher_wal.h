// The WAL under the encryption layer: the WAL header and frame headers, and
// whole frames read back, pass raw; page data inside a frame is encrypted with
// the header's page number and the frame checksum is recomputed over the
// ciphertext, so recovery checks what is on disk. While the connection holds
// the checkpoint lock, a whole frame read is handed to the main file as its
// ciphertext (MainState::raw), checked unless this connection wrote it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "db/cipher_file.h"

namespace qzt::cipher_vfs {

constexpr int64_t kWalHeaderSize = wal::kHeaderSize;
constexpr int64_t kFrameHeaderSize = wal::kFrameHeaderSize;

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

// Forgets what is known of the WAL's frames: its header was rewritten or the
// file truncated.
void forget_wal_layout(WalState& w);

int wal_read(FileImpl* f, MainState& m, unsigned char* out, int amt, int64_t off);
int wal_write(FileImpl* f, MainState& m, const unsigned char* in, int amt, int64_t off);

}  // namespace qzt::cipher_vfs
