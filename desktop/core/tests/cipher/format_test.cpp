// The bytes the encryption layer writes, checked against an independent
// reading of the format (support/page_format.h).
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cstring>

#include "db/cipher_vfs.h"
#include "db/page_codec.h"
#include "db/store.h"
#include "support/db_helpers.h"
#include "support/page_format.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

using test::kPage;

constexpr char kKey[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(CipherFormat, EveryPageOfANewStoreAuthenticatesAndPageOneDecryptsToTheSqliteHeader) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  {
    auto db = open_db(path, kKey);
    ASSERT_TRUE(db) << db_error_text(db.error());
    ASSERT_TRUE(
        db->exec("CREATE TABLE filler (v TEXT);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                 " INSERT INTO filler SELECT printf('%0500d', i) FROM n;"));
  }  // closing checkpoints the WAL into the file

  const auto bytes = test::read_bytes(path);
  ASSERT_GE(bytes.size(), 10 * kPage);
  ASSERT_EQ(bytes.size() % kPage, 0u);
  EXPECT_NE(std::memcmp(bytes.data(), "SQLite format 3", 16), 0);

  const test::RawKey key = test::key_from_hex(kKey);
  const test::RawKey mac_key = test::hmac_key(key, bytes.data());
  const size_t pages = bytes.size() / kPage;
  for (size_t i = 0; i < pages; ++i) {
    const auto pgno = static_cast<uint32_t>(i + 1);
    EXPECT_TRUE(test::page_hmac_ok(mac_key, pgno, bytes.data() + i * kPage)) << "page " << pgno;
  }
  // The HMAC binds the page number: page 2's bytes do not pass as page 3.
  EXPECT_FALSE(test::page_hmac_ok(mac_key, 3, bytes.data() + kPage));

  const auto page1 = test::decrypt_page(key, 1, bytes.data());
  EXPECT_EQ(page1[16], 0x10);  // page size 4096
  EXPECT_EQ(page1[17], 0x00);
  EXPECT_EQ(page1[18], 2);  // WAL
  EXPECT_EQ(page1[19], 2);
  EXPECT_EQ(page1[20], 80);  // reserve bytes
  EXPECT_EQ(page1[21], 64);
  EXPECT_EQ(page1[22], 32);
  EXPECT_EQ(page1[23], 32);
  EXPECT_EQ(test::be32(page1.data() + 28), pages);        // page count in the header
  EXPECT_TRUE(page1[100] == 0x0d || page1[100] == 0x05);  // sqlite_master b-tree page
}

// SQLite reads the header before the key is set, so it takes bytes 16-17 of
// the ciphertext for the page size. Now and then (about 1 write in 7000)
// they look like a valid size; the store must open all the same.
TEST(CipherFormat, AStoreOpensWhenItsCiphertextHeaderLooksLikeAnotherPageSize) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  {
    auto db = open_db(path, kKey);
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->exec("CREATE TABLE t (v TEXT);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)"
                 " INSERT INTO t SELECT printf('%0900d', i) FROM n;"));
  }
  const auto original = test::read_bytes(path);
  const test::RawKey key = test::key_from_hex(kKey);
  const auto plain1 = test::decrypt_page(key, 1, original.data());
  // Header bytes 16-17 for 512, 4096, 32768 and 65536 bytes.
  for (const auto& size : std::vector<std::array<unsigned char, 2>>{
           {0x02, 0x00}, {0x10, 0x00}, {0x80, 0x00}, {0x00, 0x01}}) {
    std::vector<unsigned char> page1;
    for (int tries = 0; tries < 2000000 && page1.empty(); ++tries) {
      unsigned char iv[16];
      ASSERT_EQ(RAND_bytes(iv, sizeof iv), 1);
      // Only the first cipher block decides bytes 16-17.
      unsigned char block[16];
      int len = 0;
      EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
      EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv);
      EVP_CIPHER_CTX_set_padding(ctx, 0);
      EVP_EncryptUpdate(ctx, block, &len, plain1.data() + 16, 16);
      EVP_CIPHER_CTX_free(ctx);
      if (block[0] == size[0] && block[1] == size[1]) {
        page1 = test::encrypt_page(key, original.data(), 1, plain1.data(), iv);
      }
    }
    ASSERT_FALSE(page1.empty());
    auto bytes = original;
    std::copy(page1.begin(), page1.end(), bytes.begin());
    ASSERT_EQ(bytes[16], size[0]);
    ASSERT_EQ(bytes[17], size[1]);
    test::write_bytes(path, bytes);

    auto db = open_db(path, kKey);
    ASSERT_TRUE(db) << db_error_text(db.error());
    EXPECT_EQ(test::scalar(*db, "SELECT count(*) FROM t"), 60);
    EXPECT_EQ(test::scalar(*db, "PRAGMA page_size"), 4096);
    EXPECT_EQ(test::text_of(*db, "PRAGMA integrity_check"), "ok");
  }
}

TEST(CipherFormat, EveryWriteDrawsAFreshIvAndEveryFileItsOwnSalt) {
  test::TempDir dir;
  for (const char* name : {"a.db", "b.db"}) {
    auto db = open_db(dir / name, kKey);
    ASSERT_TRUE(db) << db_error_text(db.error());
  }
  const auto a = test::read_bytes(dir / "a.db");
  const auto b = test::read_bytes(dir / "b.db");
  ASSERT_GE(a.size(), kPage);
  ASSERT_GE(b.size(), kPage);
  EXPECT_NE(std::memcmp(a.data(), b.data(), 16), 0);  // salts
  {
    auto db = open_db(dir / "a.db", kKey);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("INSERT INTO meta VALUES ('k', 'v')"));
  }
  const auto a2 = test::read_bytes(dir / "a.db");
  EXPECT_EQ(std::memcmp(a.data(), a2.data(), 16), 0);  // the salt stays
  // The meta table's root page was rewritten with a new IV.
  bool some_iv_changed = false;
  for (size_t off = kPage; off + kPage <= std::min(a.size(), a2.size()); off += kPage) {
    if (std::memcmp(a.data() + off, a2.data() + off, kPage) != 0) {
      some_iv_changed |= std::memcmp(a.data() + off + 4016, a2.data() + off + 4016, 16) != 0;
    }
  }
  EXPECT_TRUE(some_iv_changed);
}

// IVs are drawn ahead in a pool: a forked child must not take the ones its
// parent takes next.
TEST(CipherFormat, AForkedChildDrawsOtherIvsThanItsParent) {
  const auto codec = cipher::PageCodec::create(test::key_from_hex(kKey), cipher::Salt{});
  ASSERT_TRUE(codec);
  std::vector<unsigned char> plain(kPage, 7), page(kPage);
  ASSERT_TRUE(codec->encrypt(2, plain.data(), page.data()));  // fills the pool
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int code = test::in_child([&] {
    const bool ok = codec->encrypt(2, plain.data(), page.data()) &&
                    write(fds[1], page.data() + test::kUsable, 16) == 16;
    return ok ? 0 : 1;
  });
  ASSERT_EQ(code, 0);
  unsigned char child_iv[16];
  ASSERT_EQ(read(fds[0], child_iv, sizeof child_iv), 16);
  close(fds[0]);
  close(fds[1]);
  ASSERT_TRUE(codec->encrypt(2, plain.data(), page.data()));
  EXPECT_NE(std::memcmp(child_iv, page.data() + test::kUsable, 16), 0);
}

TEST(CipherFormat, AKeyWithAnExplicitSaltUsesThatSalt) {
  ASSERT_TRUE(register_cipher_vfs());
  test::TempDir dir;
  const auto path = dir / "salted.db";
  const std::string salt_hex = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
  {
    auto db = Db::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db);
    EXPECT_EQ(test::text_of(*db, "PRAGMA key = \"x'" + std::string(kKey) + salt_hex + "'\""), "ok");
    ASSERT_TRUE(db->exec("CREATE TABLE t (a); INSERT INTO t VALUES (42);"));
  }
  const auto bytes = test::read_bytes(path);
  ASSERT_GE(bytes.size(), kPage);
  const auto salt = test::key_from_hex(salt_hex + salt_hex);  // 16 bytes, twice
  EXPECT_EQ(std::memcmp(bytes.data(), salt.data(), 16), 0);
  EXPECT_TRUE(
      test::page_hmac_ok(test::hmac_key(test::key_from_hex(kKey), salt.data()), 1, bytes.data()));
  // The plain raw key reads the same file, its salt now coming from the file.
  auto db = open_db(path, kKey);
  ASSERT_TRUE(db) << db_error_text(db.error());
  EXPECT_EQ(test::scalar(*db, "SELECT a FROM t"), 42);
}

}  // namespace
}  // namespace qzt
