// Random damage to real store files, many seeds: byte flips, overwritten
// runs and truncations of the database file and of a killed writer's WAL.
// Each must end in an error (WrongKey or Sqlite at the open, or a failing
// read), never in a crash or in data other than what was committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "db/store.h"
#include "support/db_helpers.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

constexpr char kKey[] = "a7c3e1f05b2d4968a7c3e1f05b2d4968a7c3e1f05b2d4968a7c3e1f05b2d4968";
constexpr int kRows = 60;

using Bytes = std::vector<unsigned char>;

// Applies one random kind of damage; answers what it did.
std::string damage(Bytes& bytes, std::mt19937& gen) {
  auto pick = [&](size_t n) { return static_cast<size_t>(gen() % n); };
  switch (gen() % 4) {
    case 0: {
      const size_t at = pick(bytes.size());
      bytes[at] ^= static_cast<unsigned char>(1u << pick(8));
      return "flip at " + std::to_string(at);
    }
    case 1: {
      const size_t at = pick(bytes.size() - 16);
      for (size_t i = 0; i < 16; ++i) bytes[at + i] = static_cast<unsigned char>(gen());
      return "random run at " + std::to_string(at);
    }
    case 2: {
      const size_t size = pick(bytes.size());
      bytes.resize(size);
      return "truncated to " + std::to_string(size);
    }
    default: {
      // Two stored pages swapped: each authentic, but for its own page number.
      const size_t pages = bytes.size() / 4096;
      const size_t a = pick(pages);
      const size_t b = (a + 1 + pick(pages - 1)) % pages;
      std::swap_ranges(bytes.begin() + static_cast<long>(a * 4096),
                       bytes.begin() + static_cast<long>(a * 4096 + 4096),
                       bytes.begin() + static_cast<long>(b * 4096));
      return "pages " + std::to_string(a + 1) + " and " + std::to_string(b + 1) + " swapped";
    }
  }
}

struct Read {
  bool ok = false;
  int64_t count = 0, low = 0, high = 0, right = 0;
};

// Rows of t as (count, min id, max id, rows whose value is the one written).
Read read_rows(Db& db) {
  auto stmt = db.prepare(
      "SELECT count(*), ifnull(min(id), 0), ifnull(max(id), 0),"
      " ifnull(sum(v = printf('%0500d', id)), 0) FROM t");
  if (!stmt) return {};
  auto row = stmt->step();
  if (!row || !*row) return {};
  Read r{true, stmt->integer(0).value_or(-1), stmt->integer(1).value_or(-1),
         stmt->integer(2).value_or(-1), stmt->integer(3).value_or(-1)};
  (void)test::text_of(db, "PRAGMA integrity_check");  // reads every page; any answer will do
  return r;
}

// Closing checkpoints; without syncs, many cases stay fast.
void close_quickly(Db& db) { (void)db.exec("PRAGMA synchronous = OFF"); }

constexpr const char* kCreate = "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)";
constexpr const char* kInsert = "INSERT INTO t VALUES (?1, printf('%0500d', ?1))";

TEST(CipherRandomDamage, ADamagedDatabaseFileNeverOpensToOtherData) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  {
    auto db = open_db(path, kKey);
    ASSERT_TRUE(db) << db_error_text(db.error());
    ASSERT_TRUE(db->exec(kCreate));
    for (int i = 1; i <= kRows; ++i) {
      auto stmt = db->prepare(kInsert);
      ASSERT_TRUE(stmt && stmt->bind(1, i).run());
    }
  }  // closed: everything is in the database file
  const Bytes original = test::read_bytes(path);
  ASSERT_GE(original.size(), 8u * 4096);

  int opened = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 gen(seed);
    Bytes bytes = original;
    const std::string what = damage(bytes, gen);
    test::TempDir case_dir;
    const auto copy = case_dir / "store.db";
    test::write_bytes(copy, bytes);
    auto db = open_db(copy, kKey);
    if (!db) {
      EXPECT_TRUE(db.error().kind == DbError::Kind::WrongKey ||
                  db.error().kind == DbError::Kind::Sqlite);
      EXPECT_EQ(test::read_bytes(copy), bytes) << "seed " << seed << ": " << what;
      continue;
    }
    ++opened;
    const Read r = read_rows(*db);
    close_quickly(*db);
    if (r.ok) {
      EXPECT_EQ(r.count, kRows) << "seed " << seed << ": " << what;
      EXPECT_EQ(r.right, kRows) << "seed " << seed << ": " << what;
    }
  }
  EXPECT_GT(opened, 0);  // some damage lies beyond the pages the open reads
}

TEST(CipherRandomDamage, ADamagedWalRecoversAtMostTheCommittedTransactionsInOrder) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  ASSERT_EQ(test::in_child([&] {
              auto db = open_db(path, kKey);
              if (!db || !db->exec(kCreate)) return 1;
              for (int i = 1; i <= kRows; ++i) {
                auto stmt = db->prepare(kInsert);
                if (!stmt || !stmt->bind(1, i).run()) return 2;
              }
              test::abandon(std::move(*db));  // killed: the rows stay in the WAL
              return 0;
            }),
            0);
  const Bytes db_bytes = test::read_bytes(path);
  const Bytes original = test::read_bytes(path.string() + "-wal");
  ASSERT_GT(original.size(), static_cast<size_t>(kRows) * 4096);

  int partial = 0;
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::mt19937 gen(seed);
    Bytes wal = original;
    const std::string what = damage(wal, gen);
    test::TempDir case_dir;
    test::write_bytes(case_dir / "store.db", db_bytes);
    test::write_bytes(case_dir / "store.db-wal", wal);
    auto db = open_db(case_dir / "store.db", kKey);
    if (!db) {
      EXPECT_TRUE(db.error().kind == DbError::Kind::WrongKey ||
                  db.error().kind == DbError::Kind::Sqlite);
      continue;
    }
    const Read r = read_rows(*db);
    close_quickly(*db);
    if (!r.ok) continue;
    // Recovery stops at the first damaged frame: a prefix of the commits.
    EXPECT_LE(r.count, kRows) << "seed " << seed << ": " << what;
    EXPECT_EQ(r.high, r.count) << "seed " << seed << ": " << what;
    EXPECT_EQ(r.low, r.count ? 1 : 0) << "seed " << seed << ": " << what;
    EXPECT_EQ(r.right, r.count) << "seed " << seed << ": " << what;
    partial += r.count > 0 && r.count < kRows;
  }
  EXPECT_GT(partial, 0);  // damage in a later frame keeps the transactions before it
}

}  // namespace
}  // namespace qzt
