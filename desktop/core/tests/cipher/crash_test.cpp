// Crashes and concurrent processes: what a killed writer leaves behind must
// open again with everything it committed and nothing it did not.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "db/store.h"
#include "support/db_helpers.h"
#include "support/page_format.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
using test::in_child;
using test::kPage;

constexpr char kKey[] = "5f4dcc3b5aa765d61d8327deb882cf99b6b2c6e3d1f0a9e8c7b6a5f4e3d2c1b0";
constexpr char kOtherKey[] = "0f4dcc3b5aa765d61d8327deb882cf99b6b2c6e3d1f0a9e8c7b6a5f4e3d2c1b0";

fs::path side_file(const fs::path& db, const char* suffix) { return db.string() + suffix; }

// Child body helper: 0 when every statement succeeded, else the failing step.
int run_all(Db& db, const std::vector<std::string>& statements) {
  int step = 1;
  for (const auto& sql : statements) {
    if (!db.exec(sql.c_str())) return 10 + step;
    ++step;
  }
  return 0;
}

TEST(CipherCrash, CommittedWalFramesLeftByAKilledWriterAreRecovered) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  const int code = in_child([&] {
    auto db = open_db(path, kKey);
    if (!db) return 1;
    for (int i = 0; i < 20; ++i) {
      const std::string sql = "INSERT INTO meta VALUES ('k" + std::to_string(i) + "', 'v')";
      if (!db->exec(sql.c_str())) return 2;
    }
    test::abandon(std::move(*db));  // the frames stay in the WAL
    return 0;
  });
  ASSERT_EQ(code, 0);

  const auto db_bytes = test::read_bytes(path);
  const auto wal = test::read_bytes(side_file(path, "-wal"));
  ASSERT_GE(db_bytes.size(), kPage);
  const auto report = test::read_wal(wal, test::key_from_hex(kKey), db_bytes.data());
  ASSERT_TRUE(report.header_ok);
  EXPECT_GE(report.valid_frames, 20u);
  EXPECT_EQ(report.committed_frames, report.valid_frames);
  EXPECT_EQ(report.authentic_frames, report.valid_frames);
  EXPECT_EQ(report.valid_frames * (24 + kPage) + 32, wal.size());

  // A copy whose last frame is damaged: recovery checks the checksums over
  // the stored bytes and drops the last transaction, keeping the others.
  test::TempDir damaged;
  auto bad_wal = wal;
  bad_wal[bad_wal.size() - 100] ^= 0x01;
  test::write_bytes(damaged / "store.db", db_bytes);
  test::write_bytes(damaged / "store.db-wal", bad_wal);
  {
    auto db = open_db(damaged / "store.db", kKey);
    ASSERT_TRUE(db) << db_error_text(db.error());
    EXPECT_EQ(test::scalar(*db, "SELECT count(*) FROM meta"), 19);
  }

  auto db = open_db(path, kKey);
  ASSERT_TRUE(db) << db_error_text(db.error());
  EXPECT_EQ(test::scalar(*db, "SELECT count(*) FROM meta"), 20);
  EXPECT_EQ(test::text_of(*db, "PRAGMA integrity_check"), "ok");
}

// A transaction much larger than the page cache spills pages into the WAL
// and rewrites some of those frames in place before it commits; SQLite then
// recomputes the checksums over the stored frames.
TEST(CipherCrash, ALargeTransactionWithATinyCacheIsRecoveredAfterACrash) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  const int code = in_child([&] {
    auto db = open_db(path, kKey);
    if (!db) return 1;
    const int rc = run_all(
        *db, {
                 "PRAGMA cache_size = 10",
                 "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)",
                 "BEGIN",
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                 " INSERT INTO t SELECT i, printf('%0400d', i) FROM n",
                 "UPDATE t SET v = v || 'a' WHERE id % 3 = 0",
                 "UPDATE t SET v = v || 'b' WHERE id % 5 = 0",
                 "DELETE FROM t WHERE id % 7 = 0",
                 "COMMIT",
             });
    test::abandon(std::move(*db));
    return rc;
  });
  ASSERT_EQ(code, 0);

  const auto db_bytes = test::read_bytes(path);
  const auto report = test::read_wal(test::read_bytes(side_file(path, "-wal")),
                                     test::key_from_hex(kKey), db_bytes.data());
  ASSERT_TRUE(report.header_ok);
  EXPECT_GT(report.committed_frames, 300u);
  EXPECT_EQ(report.authentic_frames, report.valid_frames);

  auto db = open_db(path, kKey);
  ASSERT_TRUE(db) << db_error_text(db.error());
  EXPECT_EQ(test::scalar(*db, "SELECT count(*) FROM t"), 3000 - 3000 / 7);
  EXPECT_EQ(test::scalar(*db, "SELECT sum(length(v)) FROM t"),
            test::scalar(*db, "SELECT sum(400 + (id % 3 = 0) + (id % 5 = 0)) FROM t"));
  EXPECT_EQ(test::text_of(*db, "PRAGMA integrity_check"), "ok");
}

struct HotJournalCase {
  const char* name;
  const char* journal_mode;
  bool first_with_wrong_key;
};

void PrintTo(const HotJournalCase& c, std::ostream* os) { *os << c.name; }

class CipherHotJournal : public ::testing::TestWithParam<HotJournalCase> {};

// A writer in rollback-journal mode dies mid-transaction after it has written
// pages into the database file: the next open rolls the journal back.
TEST_P(CipherHotJournal, IsRolledBackOnTheNextOpen) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  const int code = in_child([&] {
    auto db = open_db(path, kKey);
    if (!db) return 1;
    const int rc = run_all(
        *db, {
                 std::string("PRAGMA journal_mode = ") + GetParam().journal_mode,
                 "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)",
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)"
                 " INSERT INTO t SELECT i, printf('%0300d', i) FROM n",
                 "PRAGMA cache_size = 10",
                 "BEGIN",
                 "UPDATE t SET v = 'changed'",
                 "WITH RECURSIVE n(i) AS (SELECT 101 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                 " INSERT INTO t SELECT i, printf('%0300d', i) FROM n",
             });
    test::abandon(std::move(*db));  // dies with the transaction open
    return rc;
  });
  ASSERT_EQ(code, 0);

  const auto journal = test::read_bytes(side_file(path, "-journal"));
  ASSERT_GT(journal.size(), 512 + kPage);
  // The journal's records hold encrypted pages whose checksum is the
  // journal's nonce plus every 200th byte of the stored page.
  const auto db_bytes = test::read_bytes(path);
  const test::RawKey mac_key = test::hmac_key(test::key_from_hex(kKey), db_bytes.data());
  const uint32_t records = test::be32(journal.data() + 8);
  const uint32_t nonce = test::be32(journal.data() + 12);
  ASSERT_GT(records, 0u);
  for (uint32_t r = 0; r < records; ++r) {
    const unsigned char* rec = journal.data() + 512 + r * (kPage + 8);
    ASSERT_LE(static_cast<size_t>(rec + kPage + 8 - journal.data()), journal.size());
    EXPECT_TRUE(test::page_hmac_ok(mac_key, test::be32(rec), rec + 4)) << "record " << r;
    uint32_t sum = nonce;
    for (int i = static_cast<int>(kPage) - 200; i > 0; i -= 200) sum += rec[4 + i];
    EXPECT_EQ(test::be32(rec + 4 + kPage), sum) << "record " << r;
  }

  if (GetParam().first_with_wrong_key) {
    auto wrong = open_db(path, kOtherKey);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, DbError::Kind::WrongKey);
  }
  auto db = open_db(path, kKey);
  ASSERT_TRUE(db) << db_error_text(db.error());
  EXPECT_EQ(test::scalar(*db, "SELECT count(*) FROM t"), 100);
  EXPECT_EQ(test::scalar(*db, "SELECT count(*) FROM t WHERE v = 'changed'"), 0);
  EXPECT_EQ(test::text_of(*db, "PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CipherHotJournal,
    ::testing::Values(HotJournalCase{"RightKey", "DELETE", false},
                      HotJournalCase{"Persist", "PERSIST", false},
                      // Another key cannot read the records; they are put back as stored,
                      // so the right key still finds the file as it was before the crash.
                      HotJournalCase{"WrongKeyFirst", "DELETE", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ROLLBACK and ROLLBACK TO read the journal back in the same connection
// after spilled pages went into the database file.
TEST(CipherCrash, RollbacksAfterSpillsRestoreTheFile) {
  test::TempDir dir;
  auto db = open_db(dir / "store.db", kKey);
  ASSERT_TRUE(db) << db_error_text(db.error());
  ASSERT_EQ(
      run_all(*db,
              {
                  "PRAGMA journal_mode = DELETE",
                  "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)",
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                  " INSERT INTO t SELECT i, printf('%0300d', i) FROM n",
                  "PRAGMA cache_size = 10",
                  "BEGIN",
                  "UPDATE t SET v = 'first'",
                  "SAVEPOINT s",
                  "UPDATE t SET v = printf('%0900d', id)",
                  "WITH RECURSIVE n(i) AS (SELECT 301 UNION ALL SELECT i + 1 FROM n WHERE i < 900)"
                  " INSERT INTO t SELECT i, printf('%0300d', i) FROM n",
                  "ROLLBACK TO s",
              }),
      0);
  EXPECT_EQ(test::scalar(*db, "SELECT count(*) FROM t WHERE v = 'first'"), 300);
  ASSERT_TRUE(db->exec("ROLLBACK"));
  EXPECT_EQ(test::scalar(*db, "SELECT count(*) FROM t"), 300);
  EXPECT_EQ(test::scalar(*db, "SELECT sum(length(v)) FROM t"), 300 * 300);
  EXPECT_EQ(test::text_of(*db, "PRAGMA integrity_check"), "ok");
}

// Frames of a rolled-back transaction are overwritten by later ones, also by
// another connection: every checksum must continue the frame now on disk.
TEST(CipherCrash, WalSlotsOfRolledBackFramesAreReusedSafely) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  const int code = in_child([&] {
    auto a = open_db(path, kKey);
    auto b = open_db(path, kKey);
    if (!a || !b) return 1;
    if (run_all(*a, {"PRAGMA cache_size = 10", "PRAGMA wal_autocheckpoint = 0",
                     "CREATE TABLE t (id INTEGER PRIMARY KEY, who TEXT, v TEXT)"}) != 0) {
      return 2;
    }
    for (int round = 0; round < 12; ++round) {
      Db& spiller = round % 2 ? *a : *b;
      Db& writer = round % 2 ? *b : *a;
      const std::string big = std::to_string(20 + round * 7);
      if (run_all(spiller, {"BEGIN",
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                            " WHERE i < " +
                                big +
                                "0) INSERT INTO t (who, v)"
                                " SELECT 'gone', printf('%0600d', i) FROM n",
                            "ROLLBACK"}) != 0) {
        return 3;
      }
      for (int i = 0; i <= round % 4; ++i) {
        if (!writer.exec("INSERT INTO t (who, v) VALUES ('kept', printf('%0700d', 1))")) return 4;
      }
    }
    test::abandon(std::move(*a));
    test::abandon(std::move(*b));
    return 0;
  });
  ASSERT_EQ(code, 0);
  auto db = open_db(path, kKey);
  ASSERT_TRUE(db) << db_error_text(db.error());
  // Rounds keep 1, 2, 3, 4, 1, 2, ... rows: 3 * (1 + 2 + 3 + 4) for 12 rounds.
  EXPECT_EQ(test::scalar(*db, "SELECT count(*) FROM t WHERE who = 'kept'"), 30);
  EXPECT_EQ(test::scalar(*db, "SELECT count(*) FROM t WHERE who = 'gone'"), 0);
  EXPECT_EQ(test::text_of(*db, "PRAGMA integrity_check"), "ok");
}

// The exact case: connection A spills k frames and rolls back; B then fills
// the same k slots with its own commits (same WAL generation and salts); A's
// next frame must continue B's last frame, not the one A remembers there.
TEST(CipherCrash, AFrameAfterAnotherWritersReusedSlotsContinuesTheirChecksum) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  const int code = in_child([&] {
    auto a = open_db(path, kKey);
    auto b = open_db(path, kKey);
    if (!a || !b) return 1;
    auto wal_frames = [&] { return (fs::file_size(side_file(path, "-wal")) - 32) / (24 + kPage); };
    if (run_all(*a, {"PRAGMA wal_autocheckpoint = 0", "PRAGMA cache_size = 10",
                     "CREATE TABLE x (id INTEGER PRIMARY KEY, n INTEGER)",
                     "INSERT INTO x VALUES (1, 0)", "CREATE TABLE t (v TEXT)"}) != 0) {
      return 2;
    }
    const auto committed = wal_frames();  // the spill continues this WAL and its salts
    if (run_all(*a, {"BEGIN",
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
                     " INSERT INTO t SELECT printf('%0500d', i) FROM n",
                     "ROLLBACK"}) != 0) {
      return 2;
    }
    const auto spilled = wal_frames() - committed;
    if (spilled < 2) return 3;
    for (uintmax_t i = 0; i < spilled; ++i) {  // one frame each
      if (!b->exec("UPDATE x SET n = n + 1 WHERE id = 1")) return 4;
    }
    if (!a->exec("UPDATE x SET n = n + 1000 WHERE id = 1")) return 5;
    test::abandon(std::move(*a));
    test::abandon(std::move(*b));
    return 100 + static_cast<int>(std::min<uintmax_t>(spilled, 100));
  });
  ASSERT_GT(code, 100);
  const int spilled = code - 100;
  auto db = open_db(path, kKey);
  ASSERT_TRUE(db) << db_error_text(db.error());
  EXPECT_EQ(test::scalar(*db, "SELECT n FROM x"), spilled + 1000);
  EXPECT_EQ(test::text_of(*db, "PRAGMA integrity_check"), "ok");
}

// Threads of one process, each with its own connection to one store, write
// small and spilling transactions at once; the process is then killed.
TEST(CipherCrash, SeveralThreadsWithTheirOwnConnectionsWriteOneStore) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  ASSERT_TRUE(open_db(path, kKey));
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  const int code = in_child([&] {
    std::vector<Db> dbs;
    for (int t = 0; t < kThreads; ++t) {
      auto db = open_db(path, kKey);
      // The process is killed, not the power cut, so the WAL need not be synced
      // at each commit; NORMAL keeps four writers from queueing behind syncs.
      if (!db || !db->exec("PRAGMA cache_size = 10; PRAGMA synchronous = NORMAL")) return 1;
      dbs.push_back(std::move(*db));
    }
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        Db& db = dbs[static_cast<size_t>(t)];
        // Rows of a chosen size to fill pages: SQL of its own, with blob
        // payloads no writer stores, since only the pages matter here.
        auto insert = [&](int i) {
          auto stmt = db.prepare(
              "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json,"
              " created_at) VALUES (?1, 'b', 'k', 'POST', '/p', zeroblob(?2), 'now')");
          return stmt && stmt->bind(1, std::to_string(t) + "-" + std::to_string(i))
                             .bind(2, i % 4 == 0 ? 60000 : 300)
                             .run();
        };
        for (int i = 0; i < kRounds; ++i) {
          bool ok = true;
          if (i % 5 == 0) {  // first a transaction larger than the cache, rolled back
            ok = db.exec("BEGIN IMMEDIATE") && insert(i) &&
                 db.exec("UPDATE outbox SET error = zeroblob(9000)") && db.exec("ROLLBACK");
          }
          if (!ok || !insert(i)) ++failures[static_cast<size_t>(t)];
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (auto& db : dbs) test::abandon(std::move(db));
    for (int f : failures) {
      if (f) return 10 + f;
    }
    return 0;
  });
  ASSERT_EQ(code, 0);

  const auto db_bytes = test::read_bytes(path);
  const auto report = test::read_wal(test::read_bytes(side_file(path, "-wal")),
                                     test::key_from_hex(kKey), db_bytes.data());
  ASSERT_TRUE(report.header_ok);
  EXPECT_EQ(report.authentic_frames, report.valid_frames);
  auto db = open_db(path, kKey);
  ASSERT_TRUE(db) << db_error_text(db.error());
  EXPECT_EQ(test::scalar(*db, "SELECT count(*) FROM outbox"), kThreads * kRounds);
  EXPECT_EQ(test::scalar(*db, "SELECT count(*) FROM outbox WHERE error IS NOT NULL"), 0);
  EXPECT_EQ(test::text_of(*db, "PRAGMA integrity_check"), "ok");
}

TEST(CipherCrash, SeveralProcessesWriteOneStore) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  ASSERT_TRUE(open_db(path, kKey));
  constexpr int kWriters = 4;
  constexpr int kRows = 60;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      int result = 0;
      {
        auto db = open_db(path, kKey);
        if (!db) _exit(1);
        for (int i = 0; i < kRows && result == 0; ++i) {
          // Pages of a chosen size, as above: SQL of its own.
          auto stmt = db->prepare(
              "INSERT INTO outbox (client_ref, business_id, kind, method, path,"
              " payload_json, created_at) VALUES (?1, 'b', 'k', 'POST', '/p',"
              " zeroblob(?2), 'now')");
          if (!stmt || !stmt->bind(1, std::to_string(w) + "-" + std::to_string(i))
                            .bind(2, int64_t{500 + 300 * w})
                            .run()) {
            result = 2;
          }
        }
      }
      _exit(result);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << pid;
  }
  auto db = open_db(path, kKey);
  ASSERT_TRUE(db) << db_error_text(db.error());
  EXPECT_EQ(test::scalar(*db, "SELECT count(*) FROM outbox"), kWriters * kRows);
  EXPECT_EQ(test::scalar(*db, "SELECT count(DISTINCT id) FROM outbox"), kWriters * kRows);
  EXPECT_EQ(test::text_of(*db, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace qzt
