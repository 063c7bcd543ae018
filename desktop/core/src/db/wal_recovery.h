// The store's WAL read as the recovery at the next start reads it, beside
// the wal-index through which the live connections read it.
//
// A commit whose sync failed leaves its frames in the WAL without adding
// them to the wal-index: no connection of this program sees them, but a
// recovery, which rebuilds the wal-index from the WAL file alone, finds
// them whole and brings the write back. What is answered for a write must
// therefore follow the WAL file, not the wal-index. Both are read through
// the connection's own open files (reads that the encryption layer passes
// raw), so nothing is opened, locked or written.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <optional>

namespace qzt {

// Where a WAL's run of valid frames ends, as a recovery finds it: its last
// commit frame (0 for none) in the WAL generation of the header's salts.
// The checksum stored with that frame continues over every frame before it,
// so two ends that compare equal name the same frames.
struct WalEnd {
  uint32_t frame = 0;
  std::array<unsigned char, 8> salts{};
  std::array<unsigned char, 8> checksum{};
  bool operator==(const WalEnd&) const = default;
};

// The end a recovery of the connection's WAL file would find now: a header
// with the right magic, page size and checksum, then frames whose salts are
// the header's and whose checksums continue the chain. None when the
// connection has no WAL open or it could not be read.
std::optional<WalEnd> recovered_wal_end(sqlite3* handle);

// Whether the wal-index the connection reads through (one for every
// connection of the process to the file) holds every commit that a
// recovery of the WAL file would bring back. Unknown when either cannot be
// read, or they disagree in a way no commit explains.
//
// When a WAL restart rewrote the wal-index but its new WAL header was never
// written, the file still holds the generation before it, which a recovery
// plays back. `old_generation_applied` says that those frames are in the
// database already (as they are, unless a commit that the wal-index lacks
// was kept among them): they then count as held. `recovered` receives the
// recovery's end when it could be read.
enum class WalIndexed { All, NotAll, Unknown };
WalIndexed wal_indexed(sqlite3* handle, bool old_generation_applied, WalEnd* recovered = nullptr);

}  // namespace qzt
