// Files written by a real SQLCipher 4.5.5 and opened by open_db: with the
// version 4 defaults they open and read back (also from SQLCipher's WAL and
// through its hot rollback journal); with other cipher settings they are
// refused as a wrong key and left as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "checker.h"
#include "db/store.h"
#include "support/db_helpers.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
using test::key_statement;
using test::run_checker;

constexpr char kKey[] = "3b9e0d57a1c4f8e26d0b7a5c9e3f1d4b8a6c2e0f7d5b3a1908e6c4a2f0d8b6e4";

constexpr const char* kCreate = R"sql(
CREATE TABLE probe (id INTEGER PRIMARY KEY, label TEXT, amount INTEGER, ratio REAL, data BLOB);
CREATE INDEX probe_label ON probe (label);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 700)
INSERT INTO probe
SELECT i, printf('row %d ünïcødé', i), i * 1000003 - 350000000, i / 8.0,
       CASE WHEN i % 50 = 0 THEN zeroblob(7000) WHEN i % 7 = 0 THEN NULL
            ELSE x'00ff7f80' || zeroblob(i % 40) END
FROM n;
INSERT INTO probe VALUES (1000, NULL, 9223372036854775807, -0.5, x''),
                         (1001, '', -9223372036854775808, NULL, NULL);
)sql";

constexpr const char* kDumpProbe =
    "SELECT quote(id) || '|' || quote(label) || '|' || quote(amount) || '|' || quote(ratio) || "
    "'|' || quote(data) FROM probe ORDER BY id";

fs::path side(const fs::path& db, const char* suffix) { return db.string() + suffix; }

TEST(SqlcipherChecker, IsSqlcipher45WithTheVersion4Defaults) {
  test::TempDir dir;
  const auto run = run_checker(dir / "new.db", key_statement(kKey) +
                                                   "PRAGMA cipher_version;"
                                                   "PRAGMA cipher_provider;"
                                                   "SELECT sqlite_version();"
                                                   "PRAGMA cipher_settings;");
  ASSERT_TRUE(run.ok()) << run.errors;
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "ok",
                           "4.5.5 community",
                           "openssl",
                           "3.42.0",
                           "PRAGMA kdf_iter = 256000;",
                           "PRAGMA cipher_page_size = 4096;",
                           "PRAGMA cipher_use_hmac = 1;",
                           "PRAGMA cipher_plaintext_header_size = 0;",
                           "PRAGMA cipher_hmac_algorithm = HMAC_SHA512;",
                           "PRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA512;",
                       }));
}

struct WrittenCase {
  const char* name;
  const char* before;  // run after the key, before the rows are written
  bool abandon;        // the writer is killed: its WAL stays behind
};

std::ostream& operator<<(std::ostream& out, const WrittenCase& c) { return out << c.name; }

class SqlcipherFileInStore : public ::testing::TestWithParam<WrittenCase> {};

TEST_P(SqlcipherFileInStore, OpensAndReadsBack) {
  const WrittenCase& c = GetParam();
  test::TempDir dir;
  const auto path = dir / "written.db";
  const auto written = run_checker(
      path, key_statement(kKey) + c.before + kCreate + kDumpProbe + ";\n", c.abandon);
  ASSERT_TRUE(written.ok()) << written.errors;
  ASSERT_GT(written.lines.size(), 700u);
  if (c.abandon) {
    ASSERT_GT(fs::file_size(side(path, "-wal")), 40 * 4096u);  // the rows' frames
  }

  auto db = open_db(path, kKey);
  ASSERT_TRUE(db) << db_error_text(db.error());
  // The first lines are the answers of the key and of the pragmas before.
  const std::vector<std::string> rows(written.lines.end() - 702, written.lines.end());
  EXPECT_EQ(test::lines_of(*db, kDumpProbe), rows);
  EXPECT_EQ(test::text_of(*db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(test::scalar(*db, "PRAGMA user_version"), 10);  // the store's schema was added
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SqlcipherFileInStore,
    ::testing::Values(WrittenCase{"RollbackJournalClosed", "", false},
                      WrittenCase{"WalClosed", "PRAGMA journal_mode = WAL;", false},
                      WrittenCase{"InTheWalOfAKilledWriter",
                                  "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;",
                                  true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// SQLCipher is killed inside a transaction whose pages already spilled into
// the file: open_db must put the old pages back from SQLCipher's journal.
TEST(SqlcipherFileInStore, AHotRollbackJournalOfSqlcipherIsRolledBack) {
  test::TempDir dir;
  const auto path = dir / "written.db";
  const auto written = run_checker(path, key_statement(kKey) + kCreate + kDumpProbe + ";\n");
  ASSERT_TRUE(written.ok()) << written.errors;
  const std::vector<std::string> rows(written.lines.begin() + 1, written.lines.end());
  const auto committed = test::read_bytes(path);

  const auto killed = run_checker(path,
                                  key_statement(kKey) +
                                      "PRAGMA cache_size = 4;"
                                      "BEGIN;"
                                      "UPDATE probe SET label = label || ' changed', data = NULL;"
                                      "DELETE FROM probe WHERE id % 3 = 0;",
                                  true);
  ASSERT_TRUE(killed.ok()) << killed.errors;
  ASSERT_TRUE(fs::exists(side(path, "-journal")));
  ASSERT_NE(test::read_bytes(path), committed);  // spilled pages of the open transaction

  auto db = open_db(path, kKey);
  ASSERT_TRUE(db) << db_error_text(db.error());
  EXPECT_EQ(test::lines_of(*db, kDumpProbe), rows);
  EXPECT_EQ(test::text_of(*db, "PRAGMA integrity_check"), "ok");
}

// A file that SQLCipher writes with other settings than the version 4
// defaults. With a raw key no key is derived, so kdf_iter, which only counts
// the rounds of a passphrase's key derivation, leaves the file exactly in the
// default format; the KDF algorithm and fast_kdf_iter still count, as they
// derive the HMAC key from the raw key.
struct SettingCase {
  const char* name;
  const char* settings;
  bool opens;  // the file has the default format after all
};

std::ostream& operator<<(std::ostream& out, const SettingCase& c) { return out << c.name; }

class SqlcipherSettings : public ::testing::TestWithParam<SettingCase> {};

TEST_P(SqlcipherSettings, OnlyTheVersion4FormatOpens) {
  const SettingCase& c = GetParam();
  test::TempDir dir;
  const auto path = dir / "written.db";
  const auto written =
      run_checker(path, key_statement(kKey) + c.settings + "\n" + kCreate + kDumpProbe + ";\n");
  ASSERT_TRUE(written.ok()) << written.errors;
  const std::vector<std::string> rows(written.lines.end() - 702, written.lines.end());

  // SQLCipher itself, given the key alone (its version 4 defaults), tells
  // whether the file is in the default format.
  const auto by_defaults = run_checker(path, key_statement(kKey) + "SELECT count(*) FROM probe;");
  EXPECT_EQ(by_defaults.ok(), c.opens) << by_defaults.errors;

  const auto before = test::snapshot(dir.path());
  auto db = open_db(path, kKey);
  if (c.opens) {
    ASSERT_TRUE(db) << db_error_text(db.error());
    EXPECT_EQ(test::lines_of(*db, kDumpProbe), rows);
  } else {
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind, DbError::Kind::WrongKey) << db_error_text(db.error());
    EXPECT_EQ(test::snapshot(dir.path()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SqlcipherSettings,
    ::testing::Values(
        SettingCase{"PageSize1024", "PRAGMA cipher_page_size = 1024;", false},
        SettingCase{"PageSize8192", "PRAGMA cipher_page_size = 8192;", false},
        SettingCase{"PageSize65536", "PRAGMA cipher_page_size = 65536;", false},
        SettingCase{"HmacSha1", "PRAGMA cipher_hmac_algorithm = HMAC_SHA1;", false},
        SettingCase{"HmacSha256", "PRAGMA cipher_hmac_algorithm = HMAC_SHA256;", false},
        SettingCase{"KdfSha256", "PRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA256;", false},
        SettingCase{"FastKdfIter3", "PRAGMA fast_kdf_iter = 3;", false},
        SettingCase{"NoHmac", "PRAGMA cipher_use_hmac = OFF;", false},
        SettingCase{"PlaintextHeader32", "PRAGMA cipher_plaintext_header_size = 32;", false},
        SettingCase{"BigEndianPageNumberInHmac", "PRAGMA cipher_hmac_pgno = be;", false},
        SettingCase{"Version3Compatibility", "PRAGMA cipher_compatibility = 3;", false},
        SettingCase{"KdfIter64000", "PRAGMA kdf_iter = 64000;", true},
        SettingCase{"KdfIter1", "PRAGMA kdf_iter = 1;", true},
        SettingCase{"DefaultsSpelledOut",
                    "PRAGMA cipher_page_size = 4096; PRAGMA cipher_hmac_algorithm = HMAC_SHA512;"
                    " PRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA512;",
                    true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qzt
