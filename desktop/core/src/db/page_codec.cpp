/*
 * Turns plain database pages into authenticated ciphertext and back. Creation derives the HMAC key
 * and keys three OpenSSL contexts once; each page then only resets them, which is why calls on one
 * instance must not overlap. Encrypting draws an IV, encrypts, then computes the HMAC over the
 * result; decrypting checks the HMAC before it touches the ciphertext.
 */
#include "db/page_codec.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace qzt::cipher {

namespace {

// Counts forks, so that a child never reuses IVs drawn by its parent.
std::atomic<uint64_t> g_fork_generation{1};

// The handler runs in the child alone, so after a first fork the child reads 2 where the parent
// still reads 1. Since next_iv calls this before it fills the pool, the handler is registered
// before any IV exists that a child could inherit.
uint64_t fork_generation() {
  static std::once_flag once;
  std::call_once(once,
                 [] { pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1); }); });
  return g_fork_generation.load(std::memory_order_relaxed);
}

// Byte where the encrypted area starts: page 1 keeps the salt in front.
size_t area_start(uint32_t pgno) { return pgno == 1 ? kSaltSize : 0; }

// The IV is left out here and set for each page. Padding is off because the areas are whole
// 16-byte blocks (4016 bytes, or 4000 on page 1); a padding block would spill into the reserve.
EVP_CIPHER_CTX* keyed_cipher(const Key& key, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return nullptr;
  if (EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) !=
          1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

EVP_MAC_CTX* keyed_hmac(const Key& key) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) return nullptr;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  EVP_MAC_free(mac);  // the context keeps its own reference
  if (!ctx) return nullptr;
  char digest[] = "SHA512";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(ctx, key.data(), key.size(), params) != 1) {
    EVP_MAC_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// One CBC pass over the area with the given IV; the context keeps its key.
bool run_cipher(EVP_CIPHER_CTX* ctx, const unsigned char* iv, const unsigned char* in,
                unsigned char* out, size_t len) {
  int produced = 0;
  // The nulls and -1 keep cipher, key and direction; setting the IV also drops the chaining state
  // of the previous page.
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, -1) != 1) return false;
  if (EVP_CipherUpdate(ctx, out, &produced, in, static_cast<int>(len)) != 1) return false;
  return static_cast<size_t>(produced) == len;
}

}  // namespace

std::unique_ptr<PageCodec> PageCodec::create(const Key& key, const Salt& salt) {
  std::unique_ptr<PageCodec> codec(new PageCodec());
  codec->key_ = key;
  codec->salt_ = salt;
  // Masking each salt byte (0x00 becomes 0x3a) keeps this derivation apart from passphrase_key,
  // which uses the salt unmasked.
  Salt mac_salt = salt;
  for (auto& b : mac_salt) b ^= kHmacSaltMask;
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size()),
                        mac_salt.data(), static_cast<int>(mac_salt.size()), kHmacKeyIterations,
                        EVP_sha512(), static_cast<int>(codec->hmac_key_.size()),
                        codec->hmac_key_.data()) != 1) {
    return nullptr;
  }
  codec->enc_ = keyed_cipher(key, true);
  codec->dec_ = keyed_cipher(key, false);
  codec->mac_ = keyed_hmac(codec->hmac_key_);
  // The codec's destructor frees whichever contexts were made, as OpenSSL's free functions accept
  // null.
  if (!codec->enc_ || !codec->dec_ || !codec->mac_) return nullptr;
  return codec;
}

PageCodec::~PageCodec() {
  OPENSSL_cleanse(iv_pool_.data(), iv_pool_.size());
  OPENSSL_cleanse(key_.data(), key_.size());
  OPENSSL_cleanse(hmac_key_.data(), hmac_key_.size());
  EVP_CIPHER_CTX_free(enc_);  // frees and wipes the key schedules
  EVP_CIPHER_CTX_free(dec_);
  EVP_MAC_CTX_free(mac_);
}

// Covers the bytes up to 4032, from 16 on page 1. The page number (258 is fed as 02 01 00 00)
// makes a valid page fail when it is moved to another position.
bool PageCodec::mac(uint32_t pgno, const unsigned char* page, unsigned char* out) {
  const size_t start = area_start(pgno);
  const unsigned char le_pgno[4] = {
      static_cast<unsigned char>(pgno), static_cast<unsigned char>(pgno >> 8),
      static_cast<unsigned char>(pgno >> 16), static_cast<unsigned char>(pgno >> 24)};
  size_t len = 0;
  // A NULL key re-initialises the context with the key it already holds.
  return EVP_MAC_init(mac_, nullptr, 0, nullptr) == 1 &&
         EVP_MAC_update(mac_, page + start, kUsable + kIvSize - start) == 1 &&
         EVP_MAC_update(mac_, le_pgno, sizeof le_pgno) == 1 &&
         EVP_MAC_final(mac_, out, &len, kHmacSize) == 1 && len == kHmacSize;
}

bool PageCodec::next_iv(unsigned char* iv) {
  const uint64_t generation = fork_generation();
  // The count starts at 0, so the first call fills the pool. Count and generation change only
  // after a successful draw, so a failed refill is tried again on the next call.
  if (ivs_left_ == 0 || generation != pool_generation_) {
    if (RAND_bytes(iv_pool_.data(), static_cast<int>(iv_pool_.size())) != 1) return false;
    ivs_left_ = kPoolIvs;
    pool_generation_ = generation;
  }
  --ivs_left_;
  // Slices are taken from the end: the first after a refill is number 63, at byte 1008.
  std::memcpy(iv, iv_pool_.data() + ivs_left_ * kIvSize, kIvSize);
  return true;
}

bool PageCodec::encrypt(uint32_t pgno, const unsigned char* plain, unsigned char* out) {
  const size_t start = area_start(pgno);
  // The IV is written straight into its place in the reserve, where the HMAC, computed last,
  // covers it.
  unsigned char* iv = out + kUsable;
  if (!next_iv(iv)) return false;
  if (!run_cipher(enc_, iv, plain + start, out + start, kUsable - start)) return false;
  if (pgno == 1) std::memcpy(out, salt_.data(), kSaltSize);
  return mac(pgno, out, out + kUsable + kIvSize);
}

// Recomputes the HMAC from the stored bytes and writes nothing to the page.
bool PageCodec::authentic(uint32_t pgno, const unsigned char* in) {
  unsigned char expected[kHmacSize];
  if (!mac(pgno, in, expected)) return false;
  return CRYPTO_memcmp(expected, in + kUsable + kIvSize, kHmacSize) == 0;
}

PageCodec::Opened PageCodec::decrypt(uint32_t pgno, const unsigned char* in, unsigned char* out) {
  if (!authentic(pgno, in)) return Opened::NotAuthentic;
  const size_t start = area_start(pgno);
  unsigned char iv[kIvSize];
  std::memcpy(iv, in + kUsable, kIvSize);
  if (!run_cipher(dec_, iv, in + start, out + start, kUsable - start)) return Opened::Failed;
  // The cipher pass stops at byte 4016, so a separate output buffer needs the IV and HMAC copied
  // over.
  if (out != in) std::memcpy(out + kUsable, in + kUsable, kReserve);
  if (pgno == 1) std::memcpy(out, kSqliteMagic, kSaltSize);
  return Opened::Ok;
}

// On false, the contents of `out` must not be used as a key.
bool passphrase_key(std::string_view passphrase, const Salt& salt, Key& out) {
  return PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt.data(),
                           static_cast<int>(salt.size()), kPassphraseIterations, EVP_sha512(),
                           static_cast<int>(out.size()), out.data()) == 1;
}

}  // namespace qzt::cipher
