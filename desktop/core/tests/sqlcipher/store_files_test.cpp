// Stores written by open_db, opened by a real SQLCipher 4.5.5 with the raw
// key: closed cleanly, with their last transactions still in the WAL (the
// writer open, or killed), and after VACUUM. SQLCipher must read the same
// rows, find every page authentic, and leave a file that open_db reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "checker.h"
#include "db/store.h"
#include "dump.h"
#include "support/db_helpers.h"
#include "support/page_format.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;

constexpr char kKey[] = "8c1f4e2a9b7d6053f1e2d3c4b5a69788796a5b4c3d2e1f00ffeeddccbbaa9988";

// Enough rows for interior b-tree pages, overflow chains (texts of 9000
// bytes), an index, an AUTOINCREMENT counter and values of every kind.
// Deterministic, so every store filled with it holds the same rows. SQL of
// its own, deletes and all: the file's pages are the point, not the rows.
constexpr const char* kFill = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 900)
INSERT INTO products (id, business_id, name, category, price_minor, currency, sku, barcode,
                      track_stock, available_qty, raw_json)
SELECT printf('p-%04d', i), 'b-1', printf('Product %d — ünïcødé ✓', i),
       CASE WHEN i % 3 = 0 THEN NULL ELSE 'Drinks' END, i * 1250, 'UGX', printf('SKU%05d', i),
       printf('%013d', i * 7919), i % 2, i - 450,
       CASE WHEN i % 100 = 0 THEN '{"notes":"' || hex(zeroblob(4500)) || '"}' ELSE '{}' END
FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, created_at)
SELECT printf('dsk-%08d', i), 'b-1', 'pos_sale', 'POST', '/pos/sales',
       printf('{"lines":[{"product_id":"p-%04d","qty":%d}]}', i, i % 7 + 1),
       printf('2024-01-31T12:%02d:%02d.000Z', i / 60 % 60, i % 60)
FROM n;
DELETE FROM outbox WHERE id % 10 = 0;
INSERT INTO meta (key, value) VALUES ('text', 'a ''quoted'' value'), ('null', NULL),
  ('integer', 9223372036854775807), ('negative', -9223372036854775808), ('real', 0.25),
  ('blob', x'00ff10e2'), ('long blob', zeroblob(6000));
)sql";

// Leaves two thirds of the products, then rebuilds the file.
constexpr const char* kShrink = "DELETE FROM products WHERE rowid % 3 <> 0; VACUUM;";

enum class Ending { Closed, WriterOpen, WriterKilled };

struct StoreCase {
  const char* name;
  bool vacuum;
  Ending ending;
  // All rows in one transaction far larger than a page cache of 10 pages:
  // frames spill into the WAL and are rewritten in place before the commit.
  bool tiny_cache = false;
};

std::ostream& operator<<(std::ostream& out, const StoreCase& c) { return out << c.name; }

fs::path wal_of(const fs::path& db) { return db.string() + "-wal"; }

// Fills a new store; the WAL cases keep everything in the WAL.
bool fill(Db& db, const StoreCase& c) {
  if (c.ending != Ending::Closed && !db.exec("PRAGMA wal_autocheckpoint = 0")) return false;
  if (c.tiny_cache && !db.exec("PRAGMA cache_size = 10; BEGIN")) return false;
  if (!db.exec(kFill)) return false;
  if (c.tiny_cache && !db.exec("COMMIT")) return false;
  return !c.vacuum || db.exec(kShrink).has_value();
}

// The rows every case must show: a store filled the same way, closed.
std::vector<std::string> reference_dump(const StoreCase& c, std::vector<std::string>& queries) {
  test::TempDir dir;
  auto db = open_db(dir / "reference.db", kKey);
  if (!db) return {"error: " + db_error_text(db.error())};
  if (!fill(*db, {c.name, c.vacuum, Ending::Closed, c.tiny_cache})) return {"error: fill"};
  queries = test::dump_queries(*db);
  return test::dump(*db, queries);
}

class StoreInSqlcipher : public ::testing::TestWithParam<StoreCase> {};

TEST_P(StoreInSqlcipher, ReadsTheSameRowsAndFindsEveryPageAuthentic) {
  const StoreCase& c = GetParam();
  std::vector<std::string> queries;
  const auto expected = reference_dump(c, queries);
  ASSERT_GT(expected.size(), 500u) << expected.front();

  test::TempDir dir;
  const auto path = dir / "store.db";
  Db writer;
  if (c.ending == Ending::WriterKilled) {
    ASSERT_EQ(test::in_child([&] {
                auto db = open_db(path, kKey);
                if (!db || !fill(*db, c)) return 1;
                test::abandon(std::move(*db));
                return 0;
              }),
              0);
  } else {
    auto db = open_db(path, kKey);
    ASSERT_TRUE(db) << db_error_text(db.error());
    ASSERT_TRUE(fill(*db, c));
    if (c.ending == Ending::WriterOpen) writer = std::move(*db);
  }

  if (c.ending == Ending::Closed) {
    EXPECT_FALSE(fs::exists(wal_of(path)));
  } else {
    // The rows are in WAL frames that no checkpoint has copied yet.
    const auto db_bytes = test::read_bytes(path);
    ASSERT_GE(db_bytes.size(), test::kPage);
    const auto wal = test::read_wal(test::read_bytes(wal_of(path)), test::key_from_hex(kKey),
                                    db_bytes.data());
    EXPECT_GT(wal.committed_frames, 100u);
    EXPECT_GT(wal.committed_frames * test::kPage, db_bytes.size());
  }

  // cipher_integrity_check answers no row when every page of the main file
  // authenticates; after the checkpoint that covers the WAL's pages too.
  const auto run = test::run_checker(path, test::key_statement(kKey) +
                                               "PRAGMA cipher_integrity_check;\n"
                                               "PRAGMA integrity_check;\n" +
                                               test::script_of(queries) +
                                               "PRAGMA wal_checkpoint(TRUNCATE);\n"
                                               "PRAGMA cipher_integrity_check;\n"
                                               "PRAGMA integrity_check;\n");
  ASSERT_TRUE(run.ok()) << run.errors;
  ASSERT_EQ(run.lines.size(), expected.size() + 4);
  EXPECT_EQ(run.lines[0], "ok");  // the key
  EXPECT_EQ(run.lines[1], "ok");  // integrity_check
  EXPECT_EQ(std::vector<std::string>(run.lines.begin() + 2, run.lines.end() - 2), expected);
  EXPECT_TRUE(run.lines[run.lines.size() - 2].starts_with("0|"))
      << "checkpoint: " << run.lines[run.lines.size() - 2];
  EXPECT_EQ(run.lines.back(), "ok");

  // SQLCipher's checkpoint copied the frames into the file; open_db reads it.
  writer = Db();
  auto db = open_db(path, kKey);
  ASSERT_TRUE(db) << db_error_text(db.error());
  EXPECT_EQ(test::dump(*db, queries), expected);
  EXPECT_EQ(test::text_of(*db, "PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreInSqlcipher,
    ::testing::Values(StoreCase{"Closed", false, Ending::Closed},
                      StoreCase{"InTheWalWhileTheWriterIsOpen", false, Ending::WriterOpen},
                      StoreCase{"InTheWalOfAKilledWriter", false, Ending::WriterKilled},
                      StoreCase{"OneLargeTransactionInTheWalOfAKilledWriter", false,
                                Ending::WriterKilled, true},
                      StoreCase{"VacuumedAndClosed", true, Ending::Closed},
                      StoreCase{"VacuumedInTheWalWhileTheWriterIsOpen", true, Ending::WriterOpen},
                      StoreCase{"VacuumedInTheWalOfAKilledWriter", true, Ending::WriterKilled}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qzt
