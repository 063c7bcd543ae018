// Queue counts over the outbox of one business.
#include "outbox/queue_counts.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "db/migrations.h"
#include "json/json.h"
#include "support/owned_rows.h"

namespace qzt {

// GoogleTest finds this by argument-dependent lookup in the namespace of QueueCounts, so it must
// stay outside the unnamed namespace below. With it, a failed comparison prints the counts as
// JSON.
static void PrintTo(const QueueCounts& counts, std::ostream* os) { *os << json::write(counts); }

namespace {

// The columns that affect the counts. The others get fixed values in insert().
struct Row {
  std::string business_id;
  std::string status;
  std::string created_at;
};

Db migrated_store() {
  auto db = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db.has_value());
  EXPECT_TRUE(migrate(*db).has_value());
  // The store lives inside the result of open(), so it is moved out to the caller.
  return std::move(*db);
}

// References are numbered by position from "ref-1", and the SQL further down addresses rows by
// them. Numbering starts again with each call, so a second call on the same store would collide on
// client_ref.
void insert(Db& db, const std::vector<Row>& rows) {
  int n = 0;
  for (const auto& r : rows) {
    test::queue_row(db, {.client_ref = "ref-" + std::to_string(++n),
                         .business_id = r.business_id,
                         .status = r.status,
                         .kind = "sale",
                         .path = "/sales",
                         .created_at = r.created_at});
  }
}

// The oldest time comes from the queued row inserted first, not from the smallest timestamp. With
// kT3 inserted before kT1 the answer is kT3. Failed rows are counted but never supply that time,
// so a business with only failed rows has none.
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
    // A new store for each case, since the expected counts cover just that case's rows.
    Db db = migrated_store();
    insert(db, c.rows);
    auto counts = queue_counts(db, "biz-1");
    ASSERT_TRUE(counts.has_value()) << c.what << ": " << counts.error().message;
    EXPECT_EQ(*counts, c.expected) << c.what;
  }
}

// The failed row was inserted first, so once it is queued again it takes its old place at the
// front, and the oldest time moves back from March 2 to March 1.
TEST(QueueCounts, ARowPutBackToQueuedCountsAtOnceWithItsFirstTime) {
  Db db = migrated_store();
  insert(db, {{"biz-1", "failed", "2026-03-01T00:00:00.000000Z"},
              {"biz-1", "queued", "2026-03-02T00:00:00.000000Z"}});
  ASSERT_TRUE(db.exec("UPDATE outbox SET status = 'queued' WHERE status = 'failed'").has_value());
  EXPECT_EQ(queue_counts(db, "biz-1").value(),
            (QueueCounts{2, 0, std::string("2026-03-01T00:00:00.000000Z")}));
}

// An empty id is matched like any other and doesn't stand for all businesses: the biz-1 row stays
// out of the count.
TEST(QueueCounts, TheEmptyBusinessIdCountsItsOwnRows) {
  Db db = migrated_store();
  insert(db, {{"", "queued", "2026-03-01T00:00:00.000000Z"}, {"biz-1", "queued", "x"}});
  EXPECT_EQ(queue_counts(db, "").value(),
            (QueueCounts{1, 0, std::string("2026-03-01T00:00:00.000000Z")}));
}

TEST(QueueCounts, AValueOfAnotherStorageClassFailsTheQuery) {
  Db db = migrated_store();
  insert(db, {{"biz-1", "queued", "placeholder"}});
  // Turns the time into a blob. The query must report that as an error, because an absent time
  // would look like an empty queue.
  ASSERT_TRUE(db.exec("UPDATE outbox SET created_at = x'00ff'").has_value());
  auto counts = queue_counts(db, "biz-1");
  ASSERT_FALSE(counts.has_value());
  EXPECT_EQ(counts.error().kind, DbError::Kind::Sqlite);
  // A store without the table fails as well.
  auto bare = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_FALSE(queue_counts(*bare, "biz-1").has_value());
}

// Default counts are zero with no oldest time, and the missing time is written as null with its
// key kept.
TEST(QueueCounts, JsonFormHasItsThreeKeysInOrder) {
  EXPECT_EQ(json::write(QueueCounts{}), R"({"queued":0,"failed":0,"oldest_queued_at":null})");
  EXPECT_EQ(json::write(QueueCounts{3, 1, std::string("t")}),
            R"({"queued":3,"failed":1,"oldest_queued_at":"t"})");
}

}  // namespace
}  // namespace qzt

namespace qzt {
namespace {

// The counts as the full statement over every row of the business gives them.
QueueCounts recounted(Db& db, std::string_view business_id) {
  // A comparison yields 1 or 0 in SQLite, so sum() counts the matches. Over no rows sum() is NULL,
  // which coalesce turns into 0. The inner select takes the queued row with the lowest id and
  // gives NULL when there is none.
  auto select = db.prepare(
      "SELECT coalesce(sum(status = 'queued'), 0), coalesce(sum(status = 'failed'), 0),"
      " (SELECT created_at FROM outbox WHERE business_id = ?1 AND status = 'queued'"
      "  ORDER BY id LIMIT 1) FROM outbox WHERE business_id = ?1");
  EXPECT_TRUE(select.has_value());
  // An aggregate without GROUP BY returns one row even for a business that has none, so a step
  // without a row is a failure here.
  EXPECT_TRUE(select->bind(1, business_id).step().value_or(false));
  // No real count is -1, so a failed read shows up as a mismatch instead of passing for zero.
  return {select->integer(0).value_or(-1), select->integer(1).value_or(-1),
          select->optional_text(2).value_or(std::nullopt)};
}

// The kept counts follow every statement the table can take, not only the
// writer's: each write here is SQL of its own.
TEST(QueueCounts, KeptCountsEqualAFullRecountAfterEveryWrite) {
  // Each statement runs against the six rows inserted below. In "every status at once" biz-1 goes
  // from two queued, one failed and one synced to one queued (t3), one failed (t4) and two synced.
  // The replace cases remove an old row without a DELETE statement, so its count has to drop as
  // well. In the failing insert "ref-1" already exists, and SQLite then undoes the whole
  // statement, the new row "z" included.
  struct Case {
    const char* what;
    const char* sql;
  } cases[] = {
      {"inserts", "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json,"
                  " created_at) VALUES ('n1', 'biz-1', 'sale', 'POST', '/sales', '{}', 't9'),"
                  " ('n2', 'biz-2', 'sale', 'POST', '/sales', '{}', 't9')"},
      {"queued to synced", "UPDATE outbox SET status = 'synced' WHERE client_ref = 'ref-2'"},
      {"queued to failed", "UPDATE outbox SET status = 'failed' WHERE client_ref = 'ref-2'"},
      {"failed back to queued", "UPDATE outbox SET status = 'queued' WHERE status = 'failed'"},
      {"every status at once", "UPDATE outbox SET status = CASE status WHEN 'queued' THEN"
                               " 'synced' WHEN 'synced' THEN 'failed' ELSE 'queued' END"},
      {"a change of other columns only",
       "UPDATE outbox SET attempts = attempts + 1, error = 'x', status = status"},
      {"deletes", "DELETE FROM outbox WHERE client_ref IN ('ref-1', 'ref-4')"},
      {"delete all", "DELETE FROM outbox"},
      {"a change of business", "UPDATE outbox SET business_id = 'biz-2' WHERE client_ref < 'ref-4'"},
      {"business and status together",
       "UPDATE outbox SET business_id = 'biz-1', status = 'failed' WHERE business_id = 'biz-2'"},
      {"a replace over a row of another business and status",
       "INSERT OR REPLACE INTO outbox (client_ref, business_id, kind, method, path, payload_json,"
       " status, created_at) VALUES ('ref-1', 'biz-2', 'sale', 'POST', '/sales', '{}', 'failed',"
       " 't0')"},
      {"a replace by id", "INSERT OR REPLACE INTO outbox (id, client_ref, business_id, kind, method,"
                          " path, payload_json, status, created_at) SELECT id, 'new', 'biz-1',"
                          " 'sale', 'POST', '/sales', '{}', 'synced', 't0' FROM outbox LIMIT 1"},
      {"an upsert that changes the status",
       "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, created_at)"
       " VALUES ('ref-3', 'biz-1', 'sale', 'POST', '/sales', '{}', 't0') ON CONFLICT (client_ref)"
       " DO UPDATE SET status = 'queued'"},
      {"a failed statement changes nothing",
       "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, created_at)"
       " VALUES ('z', 'biz-1', 'sale', 'POST', '/sales', '{}', 't0'), ('ref-1', 'biz-1', 'sale',"
       " 'POST', '/sales', '{}', 't0')"},
  };
  for (const auto& c : cases) {
    Db db = migrated_store();
    // The order matters: these become ref-1 to ref-6, and the statements pick rows by those names.
    // "A change of business", for example, moves ref-1 to ref-3 and leaves biz-2 with three queued
    // and two failed rows, the oldest queued at t1.
    insert(db, {{"biz-1", "queued", "t1"},
                {"biz-1", "queued", "t2"},
                {"biz-1", "failed", "t3"},
                {"biz-1", "synced", "t4"},
                {"biz-2", "queued", "t5"},
                {"biz-2", "failed", "t6"}});
    (void)db.exec(c.sql);  // the failing case fails
    // Both businesses are checked after each write, because moving a row must lower one count and
    // raise the other. The empty id owns no rows and must stay at zero.
    for (const char* business : {"biz-1", "biz-2", ""}) {
      auto counts = queue_counts(db, business);
      ASSERT_TRUE(counts.has_value()) << c.what << ": " << counts.error().message;
      // The expected side is computed from the rows themselves, so a new case needs only its SQL
      // and no hand-written counts.
      EXPECT_EQ(*counts, recounted(db, business)) << c.what << ", " << business;
    }
  }
}

}  // namespace
}  // namespace qzt
