// The WAL file's own format, as SQLite writes and recovers it: a 32-byte
// header (magic, format version, page size, checkpoint sequence, two salts,
// its checksum), then frames of a 24-byte header (page number, database size
// on a commit frame, the two salts, the checksum) and one page. The
// checksum runs over every frame from the header's on; its words are
// big-endian when the magic's low bit is set, little-endian otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qzt::wal {

inline constexpr int64_t kHeaderSize = 32;
inline constexpr int64_t kFrameHeaderSize = 24;
inline constexpr uint32_t kMagic = 0x377f0682;  // low bit set: big-endian checksums
inline constexpr uint32_t kFormatVersion = 3007000;

inline uint32_t get_be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline uint32_t get_le32(const unsigned char* p) {
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[0]};
}

inline void put_be32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

template <uint32_t (*Word)(const unsigned char*)>
void checksum_words(const unsigned char* data, size_t len, uint32_t sum[2]) {
  uint32_t s1 = sum[0];
  uint32_t s2 = sum[1];
  for (size_t i = 0; i + 8 <= len; i += 8) {
    s1 += Word(data + i) + s2;
    s2 += Word(data + i + 4) + s1;
  }
  sum[0] = s1;
  sum[1] = s2;
}

// SQLite's cumulative WAL checksum, continued over `len` bytes (a multiple of 8).
inline void checksum(bool big_endian, const unsigned char* data, size_t len, uint32_t sum[2]) {
  if (big_endian) {
    checksum_words<get_be32>(data, len, sum);
  } else {
    checksum_words<get_le32>(data, len, sum);
  }
}

}  // namespace qzt::wal
