// Opening the previous version's database: never created, checked with one
// read, a lock held elsewhere told apart from a file that is no database,
// and the connection distrusting the file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "db/store.h"
#include "legacy/old_db.h"
#include "support/legacy_db.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Reduces an attempt to one comparable string. The opened connection is local, so it is closed
// again on return and cannot hold the file during a later attempt.
std::string open_outcome(const fs::path& path) {
  auto opened = open_legacy_db(path);
  return opened ? "open" : opened.error();
}

// Puts one file of each kind in the same folder, then checks every answer in one table.
TEST(OpenLegacyDb, AnswersTheUsersTextForEachKindOfFile) {
  TempDir dir;
  test::write_bytes(dir / "empty.db", {});
  const std::string text = "qzt-desktop settings\nprinter=escpos\n";
  test::write_bytes(dir / "text.db", {text.begin(), text.end()});
  std::vector<unsigned char> noise(8192);
  // A fixed pattern, so each run sees the same bytes. They start 7, 158, 53, which is not the
  // "SQLite format 3" text that a plain database begins with.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>(i * 151 + 7);
  test::write_bytes(dir / "noise.db", noise);
  { test::OldDatabase(dir / "old.db").tables({"meta"}); }
  {
    // A store created with a key is a real database, yet it must get the same answer as text or
    // noise. The insert gives it content, and the block closes it before the cases run.
    auto store = open_db(dir / "store.db", std::string(64, 'a'));
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(store->exec("INSERT INTO meta (key, value) VALUES ('k', 'v')").has_value());
  }
  // The byte E9 starts a multi-byte sequence in UTF-8 but a dot follows, so the name is invalid.
  // The expected message shows U+FFFD, the bytes EF BF BD, in its place.
  const fs::path bad_name = dir / std::string("caf\xe9.db");

  struct Case {
    fs::path path;
    std::string outcome;
  };
  const Case cases[] = {
      {dir / "old.db", "open"},
      {dir / "empty.db", "open"},
      {dir / "text.db", "That file isn't a v0.37 database."},
      {dir / "noise.db", "That file isn't a v0.37 database."},
      {dir / "store.db", "That file isn't a v0.37 database."},
      {dir / "missing.db",
       "couldn't open " + (dir / "missing.db").string() + ": unable to open database file"},
      {bad_name,
       "couldn't open " + (dir / "caf\xEF\xBF\xBD.db").string() + ": the path isn't valid Unicode"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_outcome(c.path), c.outcome) << c.path;
  }
  // Nothing was created, and the zero-byte file is still empty.
  EXPECT_FALSE(fs::exists(dir / "missing.db"));
  EXPECT_FALSE(fs::exists(bad_name));
  EXPECT_EQ(fs::file_size(dir / "empty.db"), 0u);
}

// A locked file is still a good database, so it needs its own answer, and a user should get that
// answer quickly.
TEST(OpenLegacyDb, AnExclusiveLockHeldElsewhereGivesTheStillOpenTextAfterAboutThreeHundredMs) {
  TempDir dir;
  test::OldDatabase writer(dir / "qzt.db");
  writer.tables({"meta"});
  // As while the old program commits in rollback-journal mode.
  writer.exec("PRAGMA journal_mode = DELETE");
  // In rollback mode an exclusive lock shuts out readers too; in WAL mode they could go on
  // reading, so the journal mode has to be set before this.
  writer.exec("BEGIN EXCLUSIVE");
  writer.meta("printer_mode", "escpos");

  // The steady clock is not moved by changes to the system time. The lower bound of 250 ms proves
  // that the opening waited for the lock instead of giving up at once, with some slack below 300.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(open_outcome(dir / "qzt.db"),
            "The old QZT Desktop is still open. Close it, then try again.");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(4));  // not the store's five seconds

  // Once the lock is gone the same file opens, so the earlier refusal came from the lock and not
  // from the file's content.
  writer.exec("COMMIT");
  EXPECT_EQ(open_outcome(dir / "qzt.db"), "open");
}

TEST(OpenLegacyDb, TheConnectionIsDefensiveTrustsNoSchemaAndLoadsNoExtensions) {
  TempDir dir;
  { test::OldDatabase(dir / "qzt.db").tables({"meta"}); }
  auto old = open_legacy_db(dir / "qzt.db");
  ASSERT_TRUE(old.has_value()) << old.error();
  const std::pair<int, int> settings[] = {
      {SQLITE_DBCONFIG_DEFENSIVE, 1},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
      {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
  };
  for (const auto& [setting, expected] : settings) {
    // Passing -1 to sqlite3_db_config reads a setting without changing it. The value starts at -1,
    // which no case expects, so a result that was never written fails the comparison.
    int value = -1;
    ASSERT_EQ(sqlite3_db_config(old->handle(), setting, -1, &value), SQLITE_OK);
    EXPECT_EQ(value, expected) << "setting " << setting;
  }
  // Defensive: the schema cannot be written through SQL.
  EXPECT_FALSE(old->exec("PRAGMA writable_schema = ON; DELETE FROM sqlite_master").has_value());
  EXPECT_FALSE(old->exec("SELECT load_extension('libm.so.6')").has_value());
}

}  // namespace
}  // namespace qzt
