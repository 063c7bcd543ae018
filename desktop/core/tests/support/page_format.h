// An independent reading of the encrypted file format, straight on OpenSSL
// one-shot calls, so tests can check what the encryption layer writes
// without trusting its code: page layout, HMACs, WAL checksums over the
// ciphertext.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzt::test {

constexpr size_t kPage = 4096;
constexpr size_t kUsable = 4016;  // page size less IV and HMAC
using RawKey = std::array<unsigned char, 32>;

inline RawKey key_from_hex(std::string_view hex) {
  RawKey key{};
  for (size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<unsigned char>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return key;
}

inline uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// HMAC key: PBKDF2-HMAC-SHA512 of the raw key, salt XOR 0x3a, 2 rounds.
inline RawKey hmac_key(const RawKey& key, const unsigned char* salt) {
  unsigned char masked[16];
  for (int i = 0; i < 16; ++i) masked[i] = salt[i] ^ 0x3a;
  RawKey out{};
  PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(key.data()), 32, masked, 16, 2, EVP_sha512(), 32,
                    out.data());
  return out;
}

// HMAC-SHA512 over ciphertext and IV, then the little-endian page number.
inline bool page_hmac_ok(const RawKey& mac_key, uint32_t pgno, const unsigned char* page) {
  const size_t start = pgno == 1 ? 16 : 0;
  std::vector<unsigned char> input(page + start, page + kUsable + 16);
  for (int i = 0; i < 4; ++i) input.push_back(static_cast<unsigned char>(pgno >> (8 * i)));
  unsigned char mac[64];
  unsigned int len = 0;
  HMAC(EVP_sha512(), mac_key.data(), 32, input.data(), input.size(), mac, &len);
  return len == 64 && std::memcmp(mac, page + kUsable + 16, 64) == 0;
}

// The plaintext page as SQLite sees it (bytes 0..15 of page 1 stay the salt).
inline std::vector<unsigned char> decrypt_page(const RawKey& key, uint32_t pgno,
                                               const unsigned char* page) {
  const size_t start = pgno == 1 ? 16 : 0;
  std::vector<unsigned char> plain(page, page + kPage);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), page + kUsable);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, plain.data() + start, &len, page + start,
                    static_cast<int>(kUsable - start));
  EVP_CIPHER_CTX_free(ctx);
  return plain;
}

// The stored form of a plaintext page with the given IV (page 1 gets `salt`).
inline std::vector<unsigned char> encrypt_page(const RawKey& key, const unsigned char* salt,
                                               uint32_t pgno, const unsigned char* plain,
                                               const unsigned char* iv) {
  const size_t start = pgno == 1 ? 16 : 0;
  std::vector<unsigned char> page(kPage, 0);
  std::memcpy(page.data() + kUsable, iv, 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, page.data() + start, &len, plain + start,
                    static_cast<int>(kUsable - start));
  EVP_CIPHER_CTX_free(ctx);
  if (pgno == 1) std::memcpy(page.data(), salt, 16);
  const RawKey mac_key = hmac_key(key, salt);
  std::vector<unsigned char> input(page.begin() + static_cast<long>(start),
                                   page.begin() + static_cast<long>(kUsable + 16));
  for (int i = 0; i < 4; ++i) input.push_back(static_cast<unsigned char>(pgno >> (8 * i)));
  unsigned int mac_len = 0;
  HMAC(EVP_sha512(), mac_key.data(), 32, input.data(), input.size(), page.data() + kUsable + 16,
       &mac_len);
  return page;
}

// SQLite's cumulative WAL checksum (little-endian words for magic ...82).
inline void wal_sum(bool big_endian, const unsigned char* data, size_t len, uint32_t s[2]) {
  for (size_t i = 0; i < len; i += 8) {
    uint32_t x0, x1;
    if (big_endian) {
      x0 = be32(data + i);
      x1 = be32(data + i + 4);
    } else {
      std::memcpy(&x0, data + i, 4);
      std::memcpy(&x1, data + i + 4, 4);
    }
    s[0] += x0 + s[1];
    s[1] += x1 + s[0];
  }
}

struct WalReport {
  bool header_ok = false;
  size_t valid_frames = 0;      // frames whose checksum chain holds, as recovery reads them
  size_t committed_frames = 0;  // valid frames up to the last commit frame
  size_t authentic_frames = 0;  // valid frames whose page HMAC holds for their page number
};

// Walks a WAL file the way SQLite's recovery does, over the stored bytes,
// and checks each frame's page against the database salt.
inline WalReport read_wal(const std::vector<unsigned char>& wal, const RawKey& key,
                          const unsigned char* db_salt) {
  WalReport report;
  if (wal.size() < 32) return report;
  const uint32_t magic = be32(wal.data());
  const bool big_endian = magic & 1;
  uint32_t s[2] = {0, 0};
  wal_sum(big_endian, wal.data(), 24, s);
  report.header_ok = (magic & ~1u) == 0x377f0682 && be32(wal.data() + 4) == 3007000 &&
                     be32(wal.data() + 8) == kPage && be32(wal.data() + 24) == s[0] &&
                     be32(wal.data() + 28) == s[1];
  if (!report.header_ok) return report;
  const RawKey mac_key = hmac_key(key, db_salt);
  for (size_t off = 32; off + 24 + kPage <= wal.size(); off += 24 + kPage) {
    const unsigned char* head = wal.data() + off;
    if (std::memcmp(head + 8, wal.data() + 16, 8) != 0) break;
    wal_sum(big_endian, head, 8, s);
    wal_sum(big_endian, head + 24, kPage, s);
    if (be32(head + 16) != s[0] || be32(head + 20) != s[1]) break;
    ++report.valid_frames;
    if (be32(head + 4) != 0) report.committed_frames = report.valid_frames;
    if (page_hmac_ok(mac_key, be32(head), head + 24)) ++report.authentic_frames;
  }
  return report;
}

}  // namespace qzt::test
