#include "db/wal_recovery.h"

#include <bit>
#include <cstring>
#include <vector>

#include "db/wal_format.h"

namespace qzt {

namespace {

// The wal-index's first region, and the header at its start: two copies of
// 48 bytes in the machine's byte order (version, unused, change counter,
// "initialised", checksum order, page size, frames, pages, the last frame's
// checksum, the salts as the WAL header has them, the header's checksum).
constexpr int kIndexRegionSize = 32768;
constexpr size_t kIndexHeaderSize = 48;
constexpr size_t kIndexSummed = 40;
constexpr size_t kIndexFrames = 16;
constexpr size_t kIndexSalts = 32;
constexpr int64_t kMaxPageSize = 65536;

uint32_t native32(const unsigned char* p) {
  uint32_t value = 0;
  std::memcpy(&value, p, sizeof value);
  return value;
}

sqlite3_file* file_of(sqlite3* handle, int op) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(handle, "main", op, &file) != SQLITE_OK) return nullptr;
  return file && file->pMethods ? file : nullptr;
}

int read_at(sqlite3_file* file, unsigned char* out, int64_t amount, int64_t offset) {
  return file->pMethods->xRead(file, out, static_cast<int>(amount), offset);
}

struct IndexedEnd {
  uint32_t frames = 0;
  std::array<unsigned char, 8> salts{};
};

// The header as a reader takes it: both copies alike, set up, its checksum
// right; the same region every connection of the process maps.
std::optional<IndexedEnd> indexed_end(sqlite3* handle) {
  sqlite3_file* db = file_of(handle, SQLITE_FCNTL_FILE_POINTER);
  if (!db || db->pMethods->iVersion < 2 || !db->pMethods->xShmMap) return std::nullopt;
  void volatile* region = nullptr;
  if (db->pMethods->xShmMap(db, 0, kIndexRegionSize, 0, &region) != SQLITE_OK || !region) {
    return std::nullopt;
  }
  const auto* shared = static_cast<const volatile unsigned char*>(region);
  unsigned char copies[2][kIndexHeaderSize];
  for (size_t i = 0; i < kIndexHeaderSize; ++i) copies[0][i] = shared[i];
  db->pMethods->xShmBarrier(db);
  for (size_t i = 0; i < kIndexHeaderSize; ++i) copies[1][i] = shared[kIndexHeaderSize + i];
  const unsigned char* header = copies[0];
  if (std::memcmp(copies[0], copies[1], kIndexHeaderSize) != 0) return std::nullopt;
  if (native32(header) != wal::kFormatVersion || header[12] == 0) return std::nullopt;
  uint32_t sum[2] = {0, 0};
  wal::checksum(std::endian::native == std::endian::big, header, kIndexSummed, sum);
  if (sum[0] != native32(header + kIndexSummed) || sum[1] != native32(header + kIndexSummed + 4)) {
    return std::nullopt;
  }
  IndexedEnd end;
  end.frames = native32(header + kIndexFrames);
  std::memcpy(end.salts.data(), header + kIndexSalts, end.salts.size());
  return end;
}

}  // namespace

std::optional<WalEnd> recovered_wal_end(sqlite3* handle) {
  sqlite3_file* log = file_of(handle, SQLITE_FCNTL_JOURNAL_POINTER);
  if (!log) return std::nullopt;
  sqlite3_int64 size = 0;
  if (log->pMethods->xFileSize(log, &size) != SQLITE_OK) return std::nullopt;
  WalEnd end;
  if (size <= wal::kHeaderSize) return end;
  unsigned char header[wal::kHeaderSize];
  if (read_at(log, header, sizeof header, 0) != SQLITE_OK) return std::nullopt;
  // A header that is not one leaves the WAL empty to the recovery.
  const uint32_t magic = wal::get_be32(header);
  const int64_t page = wal::get_be32(header + 8);
  if ((magic & ~uint32_t{1}) != wal::kMagic || (page & (page - 1)) != 0 || page < 512 ||
      page > kMaxPageSize) {
    return end;
  }
  const bool big_endian = (magic & 1) != 0;
  uint32_t sum[2] = {0, 0};
  wal::checksum(big_endian, header, 24, sum);
  if (sum[0] != wal::get_be32(header + 24) || sum[1] != wal::get_be32(header + 28)) return end;
  if (wal::get_be32(header + 4) != wal::kFormatVersion) return std::nullopt;
  std::memcpy(end.salts.data(), header + 16, end.salts.size());

  const int64_t frame_size = wal::kFrameHeaderSize + page;
  std::vector<unsigned char> frame(static_cast<size_t>(frame_size));
  const int64_t frames = (size - wal::kHeaderSize) / frame_size;
  for (int64_t i = 0; i < frames; ++i) {
    const int rc = read_at(log, frame.data(), frame_size, wal::kHeaderSize + i * frame_size);
    if (rc != SQLITE_OK) return std::nullopt;
    const unsigned char* head = frame.data();
    if (wal::get_be32(head) == 0 || std::memcmp(head + 8, end.salts.data(), 8) != 0) break;
    wal::checksum(big_endian, head, 8, sum);
    wal::checksum(big_endian, head + wal::kFrameHeaderSize, static_cast<size_t>(page), sum);
    if (sum[0] != wal::get_be32(head + 16) || sum[1] != wal::get_be32(head + 20)) break;
    if (wal::get_be32(head + 4) != 0) {
      end.frame = static_cast<uint32_t>(i + 1);
      std::memcpy(end.checksum.data(), head + 16, end.checksum.size());
    }
  }
  return end;
}

WalIndexed wal_indexed(sqlite3* handle, bool old_generation_applied, WalEnd* recovered) {
  // The WAL first: the wal-index is looked at only once a WAL with a commit
  // in it shows that the connection is in WAL mode.
  const std::optional<WalEnd> found = recovered_wal_end(handle);
  if (!found) return WalIndexed::Unknown;
  if (recovered) *recovered = *found;
  if (found->frame == 0) return WalIndexed::All;
  const std::optional<IndexedEnd> indexed = indexed_end(handle);
  if (!indexed) return WalIndexed::Unknown;
  const uint32_t held = indexed->frames;
  if (found->salts == indexed->salts) {
    if (found->frame == held) return WalIndexed::All;
    return found->frame > held ? WalIndexed::NotAll : WalIndexed::Unknown;
  }
  // A wal-index of another generation than the file's header holds no frame
  // of the file.
  if (held != 0) return WalIndexed::Unknown;
  // A restart draws the new generation's first salt as the old one plus 1.
  const bool restarted_over =
      wal::get_be32(indexed->salts.data()) == wal::get_be32(found->salts.data()) + 1;
  return old_generation_applied && restarted_over ? WalIndexed::All : WalIndexed::NotAll;
}

}  // namespace qzt
