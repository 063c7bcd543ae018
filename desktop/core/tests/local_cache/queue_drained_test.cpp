// The interface's report that its offline queue reached the server: the
// overrides it sent go and the queue's place is kept, both or neither.
#include "local_cache/queue_drained.h"

#include <gtest/gtest.h>

#include <string>

#include "local_cache/offline_edits.h"
#include "local_cache/store_rows.h"
#include "support/migrated_store.h"

namespace qzt {
namespace {

using nlohmann::json;
using test::exec_ok;
using test::kAt;
using test::migrated_memory_db;
using test::overrides_text;

// The business's last drain, "none" before the first.
std::string drained_through(Db& db, const char* business) {
  // The result has two layers: a failed read gives the error text, a successful read without a
  // value means no drain was recorded yet, and otherwise the inner number is printed.
  auto through = queue_drained_through(db, business);
  if (!through) return "error: " + through.error().message;
  return *through ? std::to_string(**through) : "none";
}

// Leaves four overrides, a server id and a provisional id for each of two businesses, so a test
// can see both which ids a drain drops and whose.
void offline_edits(Db& db) {
  for (const char* business : {"biz-1", "biz-2"}) {
    for (const char* id : {"p1", "local-prod-1"}) {
      auto changed = apply_product_change(db, business, json{{"id", id}}, true, kAt);
      ASSERT_TRUE(changed.has_value()) << changed.error().message;
    }
  }
}

TEST(QueueDrained, TheBusinessesSentOverridesGoAndTheQueuesPlaceIsKeptForItAlone) {
  Db db = migrated_memory_db();
  offline_edits(db);
  // A drain over an empty outbox is recorded as 0, which is not the same as none.
  ASSERT_TRUE(record_queue_drained(db, "biz-1").has_value());
  EXPECT_EQ(drained_through(db, "biz-1"), "0") << "an empty outbox";
  // The rows belong to biz-2, yet the next report of biz-1 moves its place from 0 to 3, since the
  // place is counted over the whole outbox.
  for (const char* ref : {"dsk-1", "dsk-2", "dsk-3"}) {
    test::queue_row(db, {.client_ref = ref, .business_id = "biz-2", .created_at = "t"});
  }
  // The first report already dropped p1 of biz-1, so this one finds nothing left to drop and still
  // moves the place on.
  ASSERT_TRUE(record_queue_drained(db, "biz-1").has_value());
  EXPECT_EQ(overrides_text(db), R"(biz-1:product/local-prod-1 upsert {"id":"local-prod-1"} | )"
                                R"(biz-2:product/local-prod-1 upsert {"id":"local-prod-1"} | )"
                                R"(biz-2:product/p1 upsert {"id":"p1"})");
  EXPECT_EQ(drained_through(db, "biz-1"), "3") << "the last row of any business";
  EXPECT_EQ(drained_through(db, "biz-2"), "none");
}

// Dropping the overrides and keeping the place form one unit. With writes to meta refused, p1 of
// biz-1 must still be there, or an edit would be forgotten without any record of the drain.
TEST(QueueDrained, AReportThatCannotBeKeptDropsNothing) {
  Db db = migrated_memory_db();
  offline_edits(db);
  const std::string before = overrides_text(db);
  exec_ok(db, "CREATE TRIGGER refuse BEFORE INSERT ON meta BEGIN SELECT RAISE(ABORT, 'full'); END");
  auto drained = record_queue_drained(db, "biz-1");
  ASSERT_FALSE(drained.has_value());
  EXPECT_EQ(drained.error().message, "full");
  EXPECT_EQ(overrides_text(db), before);
  EXPECT_EQ(drained_through(db, "biz-1"), "none");
}

}  // namespace
}  // namespace qzt
