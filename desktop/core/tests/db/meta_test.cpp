/*
 * Exercises meta_get and meta_set on an in-memory database whose meta table the fixture creates
 * itself, so no migration takes part. A read answers in two layers: an outer result that fails on
 * a database error or an unreadable value, and inside it an optional that is empty when no text is
 * stored. Raw row counts back up the reads where those layers cannot tell two states apart.
 */
#include "db/meta.h"

#include <gtest/gtest.h>

#include "db/meta_keys.h"

namespace qzt {
namespace {

class MetaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    ASSERT_TRUE(db.exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT)"));
  }

  int64_t rows(const char* where) {
    auto count = db.prepare(std::string("SELECT count(*) FROM meta WHERE ") + where);
    EXPECT_TRUE(count && count->step().value_or(false));
    return count->integer(0).value();
  }

  Db db;
};

TEST_F(MetaTest, ValuesKeysAndNull) {
  using Value = std::optional<std::string>;
  EXPECT_EQ(meta_get(db, meta_key::kLastSyncAt).value(), Value()) << "never written";

  ASSERT_TRUE(meta_set(db, meta_key::kLastSyncError, std::nullopt));
  EXPECT_EQ(meta_get(db, meta_key::kLastSyncError).value(), Value());
  // meta_get answers a missing row and a NULL row alike, so this count is what shows that setting
  // nullopt wrote a row.
  EXPECT_EQ(rows("key = 'last_sync_error' AND value IS NULL"), 1) << "the row holds NULL";

  ASSERT_TRUE(meta_set(db, meta_key::kDevicePrinter, "{\"a\":1}"));
  ASSERT_TRUE(meta_set(db, meta_key::kDevicePrinter, "{\"a\":2}"));
  EXPECT_EQ(meta_get(db, "device:printer").value(), Value("{\"a\":2}"));
  EXPECT_EQ(rows("key = 'device:printer'"), 1) << "one row, second value";
  EXPECT_EQ(meta_get(db, "Device:printer").value(), Value()) << "keys compare exactly";

  ASSERT_TRUE(meta_set(db, meta_key::kLastSyncError, ""));
  EXPECT_EQ(meta_get(db, meta_key::kLastSyncError).value(), Value(""))
      << "the empty text is a value";

  ASSERT_TRUE(meta_set(db, meta_key::device("theme"), "\"dark\" \xE2\x82\xAC"));
  EXPECT_EQ(meta_get(db, "device:theme").value(), Value("\"dark\" \xE2\x82\xAC"));
}

TEST_F(MetaTest, ValuesThatAreNotUtf8TextAreErrors) {
  // The column's TEXT affinity turns numbers into text; a blob stays a blob.
  ASSERT_TRUE(db.exec("INSERT INTO meta VALUES ('b', CAST(x'c328' AS TEXT)), ('x', x'41')"));
  // Key b holds text with the bytes c3 28, where c3 opens a two-byte sequence that 28 cannot
  // continue. Key x holds the byte of a plain A, but as a blob, so its storage class alone fails
  // the read.
  for (const char* key : {"b", "x"}) {
    auto value = meta_get(db, key);
    ASSERT_FALSE(value) << key;
    EXPECT_EQ(value.error().kind, DbError::Kind::Sqlite);
  }
}

TEST_F(MetaTest, WritesBelongToTheCallersTransaction) {
  {
    auto tx = Transaction::write(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(meta_set(db, meta_key::provisional_seq("b1"), "7"));
    // The connection sees its own uncommitted write, so the later miss comes from the rollback at
    // the end of the scope.
    EXPECT_EQ(meta_get(db, "provisional_seq:b1").value(), std::optional<std::string>("7"));
  }
  EXPECT_EQ(meta_get(db, "provisional_seq:b1").value(), std::nullopt) << "rolled back";
}

TEST(Meta, FailuresAreDbErrors) {
  auto db = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  EXPECT_EQ(meta_get(*db, "k").error().kind, DbError::Kind::Sqlite) << "no meta table";
  EXPECT_EQ(meta_set(*db, "k", "v").error().kind, DbError::Kind::Sqlite);
}

}  // namespace
}  // namespace qzt
