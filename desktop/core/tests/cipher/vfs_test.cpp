// Behaviour of the encryption layer beyond the file format: damage is
// detected, unkeyed files pass through, unexpected writes fail closed, and
// nothing of a keyed store reaches disk outside its encrypted files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <set>
#include <string>

#include "db/cipher_vfs.h"
#include "db/store.h"
#include "support/db_helpers.h"
#include "support/page_format.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

using test::kPage;

// 64 hex digits, so inside x'...' the literal stands for 32 raw key bytes and not for a
// passphrase.
constexpr char kKey[] = "c0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffee0001";
constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// Compares raw bytes, so zero bytes in a file image do not end the search early.
bool contains(const std::vector<unsigned char>& bytes, std::string_view text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// A closed store with a table `t` of ~40 pages; answers one of t's pages.
int64_t make_store_with_table(const std::filesystem::path& path) {
  auto db = open_db(path, kKey);
  EXPECT_TRUE(db) << db_error_text(db.error());
  // About five rows of 700 digits fit on a page, so 200 rows spread t over some 40 pages.
  EXPECT_TRUE(
      db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
               " INSERT INTO t SELECT i, printf('%0700d', i) FROM n;"));
  // The connection closes on return, so callers can read and rewrite the file with nothing holding
  // it open.
  return test::scalar(*db, "SELECT max(pageno) FROM dbstat WHERE name = 't'");
}

// One byte to damage and where the damage has to surface: when the store is opened, or later when
// t is read.
struct Damage {
  const char* what;
  bool page_one;  // else a page of table t
  size_t offset;  // inside the page
  bool open_fails;
};

// Found by GoogleTest through argument-dependent lookup, so it has to stay in the namespace of
// Damage; failures then print the case's name instead of the struct's bytes.
void PrintTo(const Damage& c, std::ostream* os) { *os << c.what; }

class CipherDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(CipherDamage, AFlippedByteIsDetected) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  const int64_t data_page = make_store_with_table(path);
  // Page 1 would turn the data-page cases into page-one cases, which fail at another point.
  ASSERT_GT(data_page, 1);
  auto bytes = test::read_bytes(path);
  // SQLite numbers pages from 1, so page 42 starts at 41 * kPage.
  const size_t page_start = GetParam().page_one ? 0 : static_cast<size_t>(data_page - 1) * kPage;
  // XOR with a nonzero mask changes the byte whatever it held, and at() throws if the offset lies
  // past the end.
  bytes.at(page_start + GetParam().offset) ^= 0x20;
  test::write_bytes(path, bytes);

  auto db = open_db(path, kKey);
  if (GetParam().open_fails) {
    ASSERT_FALSE(db);
    // Damage to page one is reported exactly as a wrong key would be.
    EXPECT_EQ(db.error().kind, DbError::Kind::WrongKey);
    return;
  }
  ASSERT_TRUE(db) << db_error_text(db.error());
  // Needs the text of every row, so the scan must reach the damaged page. Preparing succeeds
  // because the rows are first read in step().
  auto read = db->prepare("SELECT sum(length(v)) FROM t");
  ASSERT_TRUE(read);
  auto row = read->step();
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().code, SQLITE_IOERR_DATA);
  EXPECT_EQ(db_error_text(row.error()), "local database: disk I/O error");
  EXPECT_EQ(test::scalar(*db, "SELECT count(*) FROM meta"), 0);  // the rest still reads
}

// On a 4096-byte page the last 80 bytes start at 4016: offsets 4020 and 4030 fall in the IV, 4050
// and 4090 in the HMAC behind it.
INSTANTIATE_TEST_SUITE_P(Cases, CipherDamage,
                         ::testing::Values(Damage{"PageOneSalt", true, 5, true},
                                           Damage{"PageOneBody", true, 2000, true},
                                           Damage{"PageOneIv", true, 4020, true},
                                           Damage{"PageOneHmac", true, 4090, true},
                                           Damage{"DataPageBody", false, 10, false},
                                           Damage{"DataPageIv", false, 4030, false},
                                           Damage{"DataPageHmac", false, 4050, false}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

TEST(CipherVfs, AnUnkeyedDatabasePassesThroughAsPlainSqlite) {
  ASSERT_TRUE(register_cipher_vfs());
  test::TempDir dir;
  const auto path = dir / "plain.db";
  {
    auto db = Db::open(path.string(), kFlags);  // the default VFS is the encryption layer
    ASSERT_TRUE(db);
    // Closing the last connection checkpoints the WAL, so the row is in the main file by the time
    // its bytes are read below.
    ASSERT_TRUE(
        db->exec("PRAGMA journal_mode = WAL; CREATE TABLE t (v TEXT);"
                 "INSERT INTO t VALUES ('plain words');"));
  }
  const auto bytes = test::read_bytes(path);
  ASSERT_GE(bytes.size(), 16u);
  // The 16 bytes compared are the 15 characters and the literal's terminating zero, which belongs
  // to SQLite's header.
  EXPECT_EQ(std::memcmp(bytes.data(), "SQLite format 3", 16), 0);
  EXPECT_TRUE(contains(bytes, "plain words"));
  sqlite3* raw = nullptr;
  // Naming SQLite's own VFS takes the encryption layer out of the path, so this read proves the
  // file is plain by itself.
  ASSERT_EQ(sqlite3_open_v2(path.string().c_str(), &raw, SQLITE_OPEN_READONLY, "unix"), SQLITE_OK);
  Db plain(raw);
  EXPECT_EQ(test::text_of(plain, "SELECT v FROM t"), "plain words");
}

TEST(CipherVfs, AWriteOfAnotherPageLayoutFailsClosed) {
  ASSERT_TRUE(register_cipher_vfs());
  test::TempDir dir;
  const auto path = dir / "store.db";
  {
    auto db = Db::open(path.string(), kFlags);
    ASSERT_TRUE(db);
    EXPECT_EQ(test::text_of(*db, std::string("PRAGMA key = \"x'") + kKey + "'\""), "ok");
    // On a database that is still empty this only sets the size for pages to come, so the refusal
    // shows at the first write, the CREATE TABLE.
    ASSERT_TRUE(db->exec("PRAGMA page_size = 8192"));
    auto created = db->exec("CREATE TABLE secret_table_name (v TEXT)");
    ASSERT_FALSE(created);
    // The low byte is the primary code, so every kind of I/O error matches: SQLITE_IOERR_WRITE is
    // 778, and 778 & 0xff is 10, SQLITE_IOERR.
    EXPECT_EQ(created.error().code & 0xff, SQLITE_IOERR);
  }
  // Looks at whatever the failed write left in the directory, side files included; a file may
  // exist but must hold no plain text.
  for (const auto& [name, bytes] : test::snapshot(dir.path())) {
    EXPECT_FALSE(contains(bytes, "SQLite format 3")) << name;
    EXPECT_FALSE(contains(bytes, "secret_table_name")) << name;
  }
}

TEST(CipherVfs, KeyChangesAreRefusedAndASecondKeyIsIgnored) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  auto db = open_db(path, kKey);
  ASSERT_TRUE(db);
  for (const char* pragma : {"rekey", "hexkey", "hexrekey"}) {
    const std::string sql = std::string("PRAGMA ") + pragma + " = \"x'" + kKey + "'\"";
    const std::string answer = test::text_of(*db, sql);
    EXPECT_TRUE(answer.starts_with("error: ")) << pragma;
    // The error text must not repeat the key it was given.
    EXPECT_EQ(answer.find(kKey), std::string::npos);
  }
  // The answer is "ok" although the key is not taken up; the row written next proves it by being
  // readable under the first key.
  EXPECT_EQ(test::text_of(*db, "PRAGMA key = \"x'" + std::string(64, '0') + "'\""), "ok");
  ASSERT_TRUE(db->exec("INSERT INTO meta VALUES ('still', 'first key')"));
  // The new connection is opened before the assignment replaces the old one, so both are briefly
  // open on the same file.
  db = open_db(path, kKey);
  ASSERT_TRUE(db);
  EXPECT_EQ(test::text_of(*db, "SELECT value FROM meta WHERE key = 'still'"), "first key");
}

// SQLite keeps the pages and page layout it already read; keying then would
// store them in a layout that overwrites the last 80 bytes of every page.
TEST(CipherVfs, AKeyAfterTheFileWasUsedIsRefusedAndTheFileStaysReadable) {
  ASSERT_TRUE(register_cipher_vfs());
  for (const char* mode : {"WAL", "DELETE"}) {
    test::TempDir dir;
    const auto path = dir / "late.db";
    {
      auto db = Db::open(path.string(), kFlags);
      ASSERT_TRUE(db);
      const std::string setup = std::string("PRAGMA journal_mode = ") + mode +
                                "; CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('before');";
      ASSERT_TRUE(db->exec(setup.c_str()));
      const std::string answer =
          test::text_of(*db, std::string("PRAGMA key = \"x'") + kKey + "'\"");
      EXPECT_TRUE(answer.starts_with("error: ")) << mode << ": " << answer;
      EXPECT_EQ(answer.find(kKey), std::string::npos);
      // A refused key must leave the connection usable, still writing plain pages.
      EXPECT_TRUE(db->exec("INSERT INTO t VALUES ('after')")) << mode;
    }
    auto db = Db::open(path.string(), kFlags);
    ASSERT_TRUE(db);
    EXPECT_EQ(test::text_of(*db, "SELECT group_concat(v) FROM t"), "before,after") << mode;
    EXPECT_EQ(test::text_of(*db, "PRAGMA integrity_check"), "ok") << mode;
  }
}

TEST(CipherVfs, APassphraseKeysTheFileThroughPbkdf2) {
  ASSERT_TRUE(register_cipher_vfs());
  test::TempDir dir;
  const auto path = dir / "pass.db";
  // The "ok" does not vouch for the passphrase: a wrong one gets the same answer and fails at the
  // first read, as the last lines of the test show.
  auto keyed = [&](const char* passphrase) {
    auto db = Db::open(path.string(), kFlags);
    EXPECT_TRUE(db);
    EXPECT_EQ(test::text_of(*db, std::string("PRAGMA key = '") + passphrase + "'"), "ok");
    return std::move(*db);
  };
  {
    Db db = keyed("correct horse");
    ASSERT_TRUE(db.exec("CREATE TABLE t (v); INSERT INTO t VALUES (7);"));
  }
  {
    Db db = keyed("correct horse");
    EXPECT_EQ(test::scalar(db, "SELECT v FROM t"), 7);
  }
  Db db = keyed("battery staple");
  EXPECT_EQ(test::text_of(db, "SELECT v FROM t"), "error: file is not a database");
}

TEST(CipherVfs, MemoryMappingNeverServesCiphertext) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  make_store_with_table(path);
  auto db = open_db(path, kKey);
  ASSERT_TRUE(db);
  // 256 MiB is far more than the store's size, so SQLite could map the whole file and take pages
  // from it without a decrypting read.
  ASSERT_TRUE(db->exec("PRAGMA mmap_size = 268435456"));
  EXPECT_EQ(test::scalar(*db, "SELECT sum(length(v)) FROM t"), 200 * 700);
  // Truncating the WAL moves the changed pages into the database file, the one SQLite would map.
  // The sum then becomes 100 * 1 + 100 * 700 = 70100.
  ASSERT_TRUE(db->exec("UPDATE t SET v = 'x' WHERE id <= 100; PRAGMA wal_checkpoint(TRUNCATE);"));
  EXPECT_EQ(test::scalar(*db, "SELECT sum(length(v)) FROM t"), 100 + 100 * 700);
  EXPECT_EQ(test::text_of(*db, "PRAGMA integrity_check"), "ok");
}

// A VFS over the current default that records the kinds of files opened.
struct OpenLog {
  // xOpen is a plain function pointer without room for test state, so the set is static and has to
  // be cleared before use.
  static std::set<int>& kinds() {
    static std::set<int> seen;
    return seen;
  }
  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* out) {
    // Access bits are dropped so that one kind gives one entry: a WAL opened with 0x80006 is
    // recorded as 0x80000. Recording comes before the open, so failed attempts count too.
    kinds().insert(flags & 0x7fff00);  // the file-type bits
    // The VFS below must receive its own struct, since the pAppData of the copy points elsewhere.
    auto* below = static_cast<sqlite3_vfs*>(vfs->pAppData);
    return below->xOpen(below, name, file, flags, out);
  }
};

TEST(CipherVfs, AStoreKeepsTempTablesSortsAndStatementJournalsInMemory) {
  ASSERT_TRUE(register_cipher_vfs());
  sqlite3_vfs* below = sqlite3_vfs_find(nullptr);
  ASSERT_STREQ(below->zName, kCipherVfsName);
  // The copy keeps szOsFile, so SQLite allocates enough room for the file object that the VFS
  // below fills in.
  sqlite3_vfs logging = *below;
  logging.zName = "qzt-open-log";
  logging.pAppData = below;
  logging.xOpen = OpenLog::open;
  ASSERT_EQ(sqlite3_vfs_register(&logging, 1), SQLITE_OK);
  OpenLog::kinds().clear();
  {
    test::TempDir dir;
    auto db = open_db(dir / "store.db", kKey);
    ASSERT_TRUE(db) << db_error_text(db.error());
    // Ten cached pages are far fewer than 5000 rows of 200 digits need, which puts pressure on
    // SQLite to spill. UNIQUE sets up the failing update below.
    ASSERT_TRUE(
        db->exec("PRAGMA cache_size = 10;"
                 "CREATE TEMP TABLE scratch AS SELECT 1 AS a;"
                 "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT UNIQUE);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
                 " INSERT INTO t SELECT i, printf('%0200d', i) FROM n;"));
    // No index can supply a random order, so this calls for a real sort.
    EXPECT_EQ(test::scalar(*db, "SELECT count(*) FROM (SELECT v FROM t ORDER BY random())"), 5000);
    // A statement that fails half-way is undone through a statement journal.
    ASSERT_TRUE(db->exec("BEGIN"));
    // Row 5000 already holds this value, so giving it to another row breaks UNIQUE. Inside BEGIN
    // the statement alone must be undone, as the transaction goes on to COMMIT.
    EXPECT_FALSE(db->exec("UPDATE t SET v = printf('%0200d', 5000) WHERE id > 4000"));
    ASSERT_TRUE(db->exec("COMMIT"));
    // VACUUM rebuilds the store through a temporary database, and it cannot run inside a
    // transaction, hence its place after COMMIT.
    ASSERT_TRUE(db->exec("VACUUM"));
    EXPECT_EQ(test::text_of(*db, "PRAGMA integrity_check"), "ok");
  }
  // The struct lives on this stack frame, so it must be unregistered before the test returns and
  // after the store has closed.
  sqlite3_vfs_unregister(&logging);
  // Registering again with 1 makes the encryption layer the default for later tests.
  ASSERT_TRUE(sqlite3_vfs_register(below, 1) == SQLITE_OK);
  // The sets must be equal, so one temporary database, sorter file or statement journal on disk
  // would add a kind and fail the test.
  EXPECT_EQ(OpenLog::kinds(),
            (std::set<int>{SQLITE_OPEN_MAIN_DB, SQLITE_OPEN_WAL, SQLITE_OPEN_MAIN_JOURNAL}));
}

}  // namespace
}  // namespace qzt
