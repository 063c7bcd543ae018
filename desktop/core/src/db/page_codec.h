// The page cipher of the encrypted store: AES-256-CBC pages of 4096 bytes
// with an 80-byte reserve (16-byte IV, 64-byte HMAC-SHA512 over the
// ciphertext, the IV and the little-endian page number). Page 1 keeps the
// 16-byte file salt in the clear in place of the SQLite magic.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace qzt::cipher {

inline constexpr size_t kPageSize = 4096;
inline constexpr size_t kIvSize = 16;
inline constexpr size_t kHmacSize = 64;
inline constexpr size_t kReserve = kIvSize + kHmacSize;  // 80, already a multiple of 16
inline constexpr size_t kUsable = kPageSize - kReserve;  // 4016
inline constexpr size_t kSaltSize = 16;
inline constexpr size_t kKeySize = 32;
inline constexpr unsigned char kHmacSaltMask = 0x3a;
inline constexpr int kHmacKeyIterations = 2;
inline constexpr int kPassphraseIterations = 256000;
inline constexpr char kSqliteMagic[] = "SQLite format 3";  // 16 bytes with the NUL

using Key = std::array<unsigned char, kKeySize>;
using Salt = std::array<unsigned char, kSaltSize>;

// Key material and pre-keyed OpenSSL contexts for one database file. Pages
// are processed one at a time; an instance is used by one thread at a time.
class PageCodec {
 public:
  // Derives the HMAC key from the raw key and the file salt. Null when
  // OpenSSL cannot set up the contexts.
  static std::unique_ptr<PageCodec> create(const Key& key, const Salt& salt);

  PageCodec(const PageCodec&) = delete;
  PageCodec& operator=(const PageCodec&) = delete;
  ~PageCodec();  // wipes the keys and frees the contexts

  // Stored form of one page as SQLite sees it (kPageSize bytes each; `out`
  // must not overlap `plain`). Every call draws a fresh IV. False when the
  // random source or the cipher fails.
  bool encrypt(uint32_t pgno, const unsigned char* plain, unsigned char* out);

  enum class Opened { Ok, NotAuthentic, Failed };

  // Checks the HMAC in constant time, then decrypts; `in` and `out` may be
  // the same buffer. Page 1 gets the SQLite magic back in bytes 0..15.
  // NotAuthentic leaves `out` untouched; Failed (OpenSSL) may have changed it.
  Opened decrypt(uint32_t pgno, const unsigned char* in, unsigned char* out);

  // The HMAC check alone.
  bool authentic(uint32_t pgno, const unsigned char* in);

  const Salt& salt() const { return salt_; }

 private:
  PageCodec() = default;
  bool mac(uint32_t pgno, const unsigned char* page, unsigned char* out);
  bool next_iv(unsigned char* iv);

  Key key_{};
  Key hmac_key_{};
  Salt salt_{};
  EVP_CIPHER_CTX* enc_ = nullptr;
  EVP_CIPHER_CTX* dec_ = nullptr;
  EVP_MAC_CTX* mac_ = nullptr;
  // IVs are drawn from the random source 64 at a time (one call per page
  // costs more than the cipher); the pool is refilled after a fork.
  static constexpr size_t kPoolIvs = 64;
  std::array<unsigned char, kPoolIvs * kIvSize> iv_pool_{};
  size_t ivs_left_ = 0;
  uint64_t pool_generation_ = 0;
};

// Key of a passphrase: PBKDF2-HMAC-SHA512 with the file salt. False when
// OpenSSL fails.
bool passphrase_key(std::string_view passphrase, const Salt& salt, Key& out);

}  // namespace qzt::cipher
