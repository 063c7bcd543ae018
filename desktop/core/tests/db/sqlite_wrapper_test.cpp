#include <gtest/gtest.h>

#include <string>

#include "db/sqlite.h"
#include "support/migrated_store.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

using test::memory_db;

TEST(SqliteWrapper, ColumnsAreReadWithTheirStorageClassChecked) {
  Db db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a TEXT, b INTEGER, c TEXT)"));
  auto insert = db.prepare("INSERT INTO t VALUES (?1, ?2, ?3)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind(1, "x").bind(2, int64_t{7}).bind(3, std::nullopt).run());

  auto select = db.prepare("SELECT a, b, c FROM t");
  ASSERT_TRUE(select);
  ASSERT_EQ(select->step().value(), true);
  EXPECT_EQ(select->text(0).value(), "x");
  EXPECT_EQ(select->integer(1).value(), 7);
  EXPECT_EQ(select->optional_text(2).value(), std::nullopt);
  EXPECT_FALSE(select->text(1).has_value());     // an integer is not a text
  EXPECT_FALSE(select->integer(0).has_value());  // nor a text an integer
  EXPECT_FALSE(select->text(2).has_value());     // NULL is not a required text
}

TEST(SqliteWrapper, AnEmptyTextIsBoundAsTextWhateverItsPointer) {
  Db db = memory_db();
  auto select = db.prepare("SELECT typeof(?1), typeof(?2), typeof(?3)");
  ASSERT_TRUE(select);
  select->bind(1, std::string_view())
      .bind(2, std::optional<std::string_view>(std::string_view()))
      .bind(3, std::string());
  ASSERT_TRUE(select->step().value());
  for (int column = 0; column < 3; ++column) EXPECT_EQ(select->text(column).value(), "text");
}

TEST(SqliteWrapper, InvalidUtf8IsRefused) {
  Db db = memory_db();
  auto select = db.prepare("SELECT CAST(x'c328' AS TEXT)");
  ASSERT_TRUE(select);
  ASSERT_TRUE(select->step().value());
  EXPECT_FALSE(select->text(0).has_value());
}

TEST(SqliteWrapper, BindErrorIsAnsweredByStep) {
  Db db = memory_db();
  auto select = db.prepare("SELECT ?1");
  ASSERT_TRUE(select);
  // A text longer than the connection takes (a value bound past the
  // parameters is a caller's mistake, which the checks end: invariants/).
  sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, 4);
  auto row = select->bind(1, "longer than four").step();
  ASSERT_FALSE(row.has_value());
  EXPECT_EQ(row.error().kind, DbError::Kind::Sqlite);
}

TEST(SqliteWrapper, TransactionRollsBackUnlessCommitted) {
  Db db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a INTEGER)"));
  {
    auto tx = Transaction::write(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)"));
  }
  {
    auto tx = Transaction::write(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  auto select = db.prepare("SELECT group_concat(a) FROM t");
  ASSERT_TRUE(select);
  ASSERT_TRUE(select->step().value());
  EXPECT_EQ(select->text(0).value(), "2");
}

// Two connections to one file in WAL mode, the other one without a busy wait
// so that a lock it would wait for shows at once: a write transaction holds
// the file from its begin; a read one lets the other commit, keeps its
// snapshot, and could not write after it.
TEST(SqliteWrapper, AWriteTransactionHoldsTheFileFromItsBeginAReadOneOnlyItsSnapshot) {
  struct Case {
    const char* name;
    DbResult<Transaction> (*begin)(Db&);
    bool other_commits;
    const char* own_write;  // "ok" or the failure's text
  } cases[] = {
      {"write", &Transaction::write, false, "ok"},
      {"read", &Transaction::read, true, "local database: database is locked"},
  };
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = (dir / "t.db").string();
    auto own = Db::open(path, flags);
    ASSERT_TRUE(own.has_value());
    ASSERT_TRUE(own->exec("PRAGMA journal_mode = WAL; CREATE TABLE t (a INTEGER)"));
    auto other = Db::open(path, flags);
    ASSERT_TRUE(other.has_value());
    ASSERT_EQ(sqlite3_busy_timeout(other->handle(), 0), SQLITE_OK);

    auto tx = c.begin(*own);
    ASSERT_TRUE(tx.has_value()) << tx.error().message;
    auto count = [&] {
      auto select = own->prepare("SELECT count(*) FROM t");
      if (!select || !select->step().value_or(false)) return std::string("error");
      return std::to_string(select->integer(0).value_or(-1));
    };
    ASSERT_EQ(count(), "0");
    EXPECT_EQ(other->exec("INSERT INTO t VALUES (1)").has_value(), c.other_commits);
    EXPECT_EQ(count(), "0") << "the transaction's own view";
    auto written = own->exec("INSERT INTO t VALUES (2)");
    EXPECT_EQ(written ? std::string("ok") : db_error_text(written.error()), c.own_write);
  }
}

TEST(SqliteWrapper, ErrorTextCarriesSqlitesOwnMessage) {
  Db db = memory_db();
  auto bad = db.exec("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(db_error_text(bad.error()), "local database: near \"SELEC\": syntax error");
}

}  // namespace
}  // namespace qzt
