// Queue counts over the outbox of one business.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "db/migrations.h"
#include "json/json.h"
#include "outbox/queue_counts.h"

namespace qzt {

static void PrintTo(const QueueCounts& counts, std::ostream* os) { *os << json::write(counts); }

namespace {

struct Row {
  std::string business_id;
  std::string status;
  std::string created_at;
};

Db migrated_store() {
  auto db = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db.has_value());
  EXPECT_TRUE(migrate(*db).has_value());
  return std::move(*db);
}

void insert(Db& db, const std::vector<Row>& rows) {
  int n = 0;
  for (const auto& r : rows) {
    auto stmt = db.prepare(
        "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, status,"
        " created_at) VALUES (?1, ?2, 'sale', 'POST', '/sales', '{}', ?3, ?4)");
    ASSERT_TRUE(stmt.has_value());
    auto ran = stmt->bind(1, "ref-" + std::to_string(++n))
                   .bind(2, r.business_id)
                   .bind(3, r.status)
                   .bind(4, r.created_at)
                   .run();
    ASSERT_TRUE(ran.has_value()) << ran.error().message;
  }
}

TEST(QueueCounts, CountsOnlyTheBusinessesQueuedAndFailedRows) {
  constexpr char kT1[] = "2026-03-01T08:00:00.000000Z";
  constexpr char kT2[] = "2026-03-01T09:30:00.000000Z";
  constexpr char kT3[] = "2026-03-02T07:00:00.000000Z";
  struct Case {
    const char* what;
    std::vector<Row> rows;
    QueueCounts expected;
  } cases[] = {
      {"no rows", {}, {0, 0, std::nullopt}},
      {"only failed rows",
       {{"biz-1", "failed", kT1}, {"biz-1", "failed", kT2}},
       {0, 2, std::nullopt}},
      {"the oldest queued is the first queued, whatever the clock said",
       {{"biz-1", "queued", kT3}, {"biz-1", "queued", kT1}, {"biz-1", "failed", kT2}},
       {2, 1, std::string(kT3)}},
      {"queued before a failed row and after one",
       {{"biz-1", "failed", kT1}, {"biz-1", "queued", kT2}, {"biz-1", "queued", kT3}},
       {2, 1, std::string(kT2)}},
      {"other businesses and synced rows change nothing",
       {{"biz-1", "queued", kT2},
        {"biz-2", "queued", kT1},
        {"biz-2", "failed", kT1},
        {"biz-1", "synced", kT1},
        {"", "queued", kT1}},
       {1, 0, std::string(kT2)}},
  };
  for (const auto& c : cases) {
    Db db = migrated_store();
    insert(db, c.rows);
    auto counts = queue_counts(db, "biz-1");
    ASSERT_TRUE(counts.has_value()) << c.what << ": " << counts.error().message;
    EXPECT_EQ(*counts, c.expected) << c.what;
  }
}

TEST(QueueCounts, ARowPutBackToQueuedCountsAtOnceWithItsFirstTime) {
  Db db = migrated_store();
  insert(db, {{"biz-1", "failed", "2026-03-01T00:00:00.000000Z"},
              {"biz-1", "queued", "2026-03-02T00:00:00.000000Z"}});
  ASSERT_TRUE(db.exec("UPDATE outbox SET status = 'queued' WHERE status = 'failed'").has_value());
  EXPECT_EQ(queue_counts(db, "biz-1").value(),
            (QueueCounts{2, 0, std::string("2026-03-01T00:00:00.000000Z")}));
}

TEST(QueueCounts, TheEmptyBusinessIdCountsItsOwnRows) {
  Db db = migrated_store();
  insert(db, {{"", "queued", "2026-03-01T00:00:00.000000Z"}, {"biz-1", "queued", "x"}});
  EXPECT_EQ(queue_counts(db, "").value(),
            (QueueCounts{1, 0, std::string("2026-03-01T00:00:00.000000Z")}));
}

TEST(QueueCounts, AValueOfAnotherStorageClassFailsTheQuery) {
  Db db = migrated_store();
  insert(db, {{"biz-1", "queued", "placeholder"}});
  ASSERT_TRUE(db.exec("UPDATE outbox SET created_at = x'00ff'").has_value());
  auto counts = queue_counts(db, "biz-1");
  ASSERT_FALSE(counts.has_value());
  EXPECT_EQ(counts.error().kind, DbError::Kind::Sqlite);
  // A store without the table fails as well.
  auto bare = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_FALSE(queue_counts(*bare, "biz-1").has_value());
}

TEST(QueueCounts, JsonFormHasItsThreeKeysInOrder) {
  EXPECT_EQ(json::write(QueueCounts{}), R"({"queued":0,"failed":0,"oldest_queued_at":null})");
  EXPECT_EQ(json::write(QueueCounts{3, 1, std::string("t")}),
            R"({"queued":3,"failed":1,"oldest_queued_at":"t"})");
}

}  // namespace
}  // namespace qzt
