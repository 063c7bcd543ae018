#include "db/statement_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

Db open(const std::string& path) {
  auto db = Db::open(path, kOpenFlags);
  EXPECT_TRUE(db.has_value());
  return std::move(*db);
}

// A file in WAL mode with a table of three rows, all of them still in the WAL.
Db wal_db(const fs::path& path) {
  Db db = open(path.string());
  EXPECT_TRUE(
      db.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
              "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
  return db;
}

// The SQL of every statement the connection holds, cached or out.
std::vector<std::string> live_statements(const Db& db) {
  std::vector<std::string> sql;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(db.handle(), s)) {
    sql.emplace_back(sqlite3_sql(s));
  }
  std::sort(sql.begin(), sql.end());
  return sql;
}

bool holds(const Db& db, const std::string& sql) {
  auto live = live_statements(db);
  return std::find(live.begin(), live.end(), sql) != live.end();
}

int64_t first_integer(Statement& statement) {
  auto row = statement.step();
  if (!row || !*row) return -1;
  return statement.integer(0).value_or(-1);
}

TEST(StatementCache, KeepsOneStatementPerSqlAndHandsItOutAgain) {
  Db db = open(":memory:");
  sqlite3_stmt* first = nullptr;
  for (int64_t n = 0; n < 100; ++n) {
    auto select = db.cached("SELECT ?1");
    ASSERT_TRUE(select);
    if (n == 0) first = select->handle();
    EXPECT_EQ(select->handle(), first);
    select->bind(1, n);
    EXPECT_EQ(first_integer(*select), n);
  }
  {
    auto prepared = db.prepare("SELECT 2");  // not cached: finalized when dropped
    ASSERT_TRUE(prepared);
  }
  EXPECT_EQ(live_statements(db), std::vector<std::string>{"SELECT ?1"});
}

TEST(StatementCache, ComesBackResetWithItsBindingsCleared) {
  Db db = open(":memory:");
  {
    auto select = db.cached("SELECT ?1, ?2 UNION ALL SELECT 3, 4");
    ASSERT_TRUE(select);
    select->bind(1, "a").bind(2, "b");
    ASSERT_TRUE(select->step().value());  // dropped with a row still to come
  }
  auto select = db.cached("SELECT ?1, ?2 UNION ALL SELECT 3, 4");
  ASSERT_TRUE(select);
  EXPECT_FALSE(sqlite3_stmt_busy(select->handle()));
  // The values a step would see: "a" and "b" are gone.
  char* expanded = sqlite3_expanded_sql(select->handle());
  EXPECT_STREQ(expanded, "SELECT NULL, NULL UNION ALL SELECT 3, 4");
  sqlite3_free(expanded);
  select->bind(1, "c").bind(2, std::nullopt);
  ASSERT_TRUE(select->step().value());
  EXPECT_EQ(select->text(0).value(), "c");
  EXPECT_EQ(select->optional_text(1).value(), std::nullopt);
}

TEST(StatementCache, TheSameSqlAskedForWhileOutGetsAStatementOfItsOwn) {
  constexpr char kSql[] = "SELECT a FROM t WHERE a >= ?1 ORDER BY a";
  for (bool inner_back_first : {true, false}) {
    SCOPED_TRACE(inner_back_first ? "inner back first" : "outer back first");
    Db db = open(":memory:");
    ASSERT_TRUE(db.exec("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
    auto outer = db.cached(kSql);
    ASSERT_TRUE(outer);
    outer->bind(1, 1);
    EXPECT_EQ(first_integer(*outer), 1);

    // A callee inside the loop over the outer rows.
    auto inner = db.cached(kSql);
    ASSERT_TRUE(inner);
    EXPECT_NE(inner->handle(), outer->handle());
    inner->bind(1, 3);
    EXPECT_EQ(first_integer(*inner), 3);
    EXPECT_FALSE(inner->step().value());

    // The outer statement goes on where it was, with its own binding.
    EXPECT_EQ(first_integer(*outer), 2);
    if (inner_back_first) {
      inner = Statement();
      EXPECT_EQ(first_integer(*outer), 3);
      outer = Statement();
    } else {
      outer = Statement();
      inner = Statement();
    }
    EXPECT_EQ(live_statements(db), std::vector<std::string>{kSql});
    auto again = db.cached(kSql);
    ASSERT_TRUE(again);
    again->bind(1, 2);
    EXPECT_EQ(first_integer(*again), 2);
  }
}

TEST(StatementCache, KeepsTheMostRecentlyUsedWithinItsBound) {
  Db db = open(":memory:");
  auto use = [&](int n) {
    auto select = db.cached("SELECT " + std::to_string(n));
    ASSERT_TRUE(select);
    EXPECT_EQ(first_integer(*select), n);
  };
  const int capacity = static_cast<int>(StatementCache::kCapacity);
  for (int n = 0; n < capacity; ++n) use(n);
  use(0);         // now the most recent
  use(capacity);  // one too many: "SELECT 1" goes
  EXPECT_EQ(live_statements(db).size(), StatementCache::kCapacity);
  EXPECT_TRUE(holds(db, "SELECT 0"));
  EXPECT_FALSE(holds(db, "SELECT 1"));
  EXPECT_TRUE(holds(db, "SELECT 2"));

  for (int n = 1000; n < 1300; ++n) use(n);
  EXPECT_EQ(live_statements(db).size(), StatementCache::kCapacity);
  EXPECT_TRUE(holds(db, "SELECT 1299"));
}

TEST(StatementCache, AStatementOutIsNeverDropped) {
  Db db = open(":memory:");
  ASSERT_TRUE(db.exec("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2);"));
  auto outer = db.cached("SELECT a FROM t ORDER BY a");
  ASSERT_TRUE(outer);
  EXPECT_EQ(first_integer(*outer), 1);
  for (int n = 0; n < 200; ++n) ASSERT_TRUE(db.cached("SELECT " + std::to_string(n)));
  EXPECT_EQ(live_statements(db).size(), StatementCache::kCapacity);
  EXPECT_EQ(first_integer(*outer), 2);
  outer = Statement();
  EXPECT_TRUE(holds(db, "SELECT a FROM t ORDER BY a"));
  EXPECT_EQ(live_statements(db).size(), StatementCache::kCapacity);
}

TEST(StatementCache, AFailureLeavesTheStatementFitForItsNextUser) {
  Db db = open(":memory:");
  ASSERT_TRUE(db.exec("CREATE TABLE u (k TEXT PRIMARY KEY)"));
  EXPECT_TRUE(run_bound(db, "INSERT INTO u VALUES (?1)", "x"));
  auto twice = run_bound(db, "INSERT INTO u VALUES (?1)", "x");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_TRUE(run_bound(db, "INSERT INTO u VALUES (?1)", "y"));

  {
    // A value longer than the connection allows fails to bind.
    const int length = sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, 4);
    auto select = db.cached("SELECT ?1");
    ASSERT_TRUE(select);
    auto step = select->bind(1, "too long").step();
    ASSERT_FALSE(step);
    EXPECT_EQ(step.error().code, SQLITE_TOOBIG);
    sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, length);
  }
  auto select = db.cached("SELECT ?1");
  ASSERT_TRUE(select);
  select->bind(1, int64_t{7});
  EXPECT_EQ(first_integer(*select), 7);

  // A prepare that fails keeps nothing.
  EXPECT_FALSE(db.cached("SELECT FROM nowhere"));
  EXPECT_FALSE(db.cached("  "));
  EXPECT_FALSE(holds(db, "SELECT FROM nowhere"));
}

// A statement left stepped would keep its read snapshot of the WAL, and a
// checkpoint could then never bring the WAL back to empty.
TEST(StatementCache, AStatementHandedBackHoldsNoReadSnapshot) {
  test::TempDir dir;
  Db reader = wal_db(dir / "store.db");
  {
    auto select = reader.cached("SELECT a FROM t ORDER BY a");
    ASSERT_TRUE(select);
    EXPECT_EQ(first_integer(*select), 1);  // dropped in the middle of its rows
  }
  Db writer = open((dir / "store.db").string());
  ASSERT_TRUE(writer.exec("PRAGMA busy_timeout = 0; INSERT INTO t VALUES (4);"));
  auto checkpoint = writer.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_TRUE(checkpoint);
  ASSERT_TRUE(checkpoint->step().value());
  EXPECT_EQ(checkpoint->integer(0).value(), 0);  // not busy
  EXPECT_EQ(fs::file_size(dir / "store.db-wal"), 0u);
}

TEST(StatementCache, ClosingTheConnectionFinalizesWhatItKept) {
  test::TempDir dir;
  const fs::path wal = dir / "store.db-wal";
  {
    Db db = wal_db(dir / "store.db");
    auto select = db.cached("SELECT count(*) FROM t");
    ASSERT_TRUE(select);
    EXPECT_EQ(first_integer(*select), 3);
  }
  // The last connection's close checkpoints and removes the WAL; a kept
  // statement would have left the connection open.
  EXPECT_FALSE(fs::exists(wal));

  ASSERT_TRUE(fs::remove(dir / "store.db"));
  Db db = wal_db(dir / "store.db");
  auto out = db.cached("SELECT a FROM t ORDER BY a");
  ASSERT_TRUE(out);
  EXPECT_EQ(first_integer(*out), 1);
  db = Db();
  auto refused = db.cached("SELECT 1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(db_error_text(refused.error()), "local database: the connection is closed");
  EXPECT_TRUE(fs::exists(wal));  // the statement still out keeps it open
  out = Statement();
  EXPECT_FALSE(fs::exists(wal));
}

TEST(StatementCache, MovesWithItsConnection) {
  test::TempDir dir;
  Db first = open(":memory:");
  auto out = first.cached("SELECT 1");
  ASSERT_TRUE(out);
  sqlite3_stmt* handle = out->handle();

  Db moved = std::move(first);
  EXPECT_FALSE(first.cached("SELECT 1"));
  out = Statement();  // comes back to the cache of `moved`
  auto again = moved.cached("SELECT 1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->handle(), handle);
  EXPECT_EQ(first_integer(*again), 1);
  again = Statement();

  // Assigning over a connection closes it with the statements it kept.
  Db replaced = wal_db(dir / "store.db");
  ASSERT_TRUE(replaced.cached("SELECT count(*) FROM t"));
  replaced = std::move(moved);
  EXPECT_FALSE(fs::exists(dir / "store.db-wal"));
  EXPECT_EQ(live_statements(replaced), std::vector<std::string>{"SELECT 1"});
}

}  // namespace
}  // namespace qzt
