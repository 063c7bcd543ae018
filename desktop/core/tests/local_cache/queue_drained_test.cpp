// The interface's report that its offline queue reached the server: the
// overrides it sent go and the report's time is kept, both or neither.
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
std::string drained_at(Db& db, const char* business) {
  auto at = queue_drained_at(db, business);
  if (!at) return "error: " + at.error().message;
  return at->value_or("none");
}

constexpr char kDrainedAt[] = "2026-03-01T09:00:00.000Z";

void offline_edits(Db& db) {
  for (const char* business : {"biz-1", "biz-2"}) {
    for (const char* id : {"p1", "local-prod-1"}) {
      auto changed = apply_product_change(db, business, json{{"id", id}}, true, kAt);
      ASSERT_TRUE(changed.has_value()) << changed.error().message;
    }
  }
}

TEST(QueueDrained, TheBusinessesSentOverridesGoAndTheTimeIsKeptForItAlone) {
  Db db = migrated_memory_db();
  offline_edits(db);
  ASSERT_TRUE(record_queue_drained(db, "biz-1", kDrainedAt).has_value());
  EXPECT_EQ(overrides_text(db), R"(biz-1:product/local-prod-1 upsert {"id":"local-prod-1"} | )"
                                R"(biz-2:product/local-prod-1 upsert {"id":"local-prod-1"} | )"
                                R"(biz-2:product/p1 upsert {"id":"p1"})");
  EXPECT_EQ(drained_at(db, "biz-1"), kDrainedAt);
  EXPECT_EQ(drained_at(db, "biz-2"), "none");
}

TEST(QueueDrained, AReportThatCannotBeKeptDropsNothing) {
  Db db = migrated_memory_db();
  offline_edits(db);
  const std::string before = overrides_text(db);
  exec_ok(db, "CREATE TRIGGER refuse BEFORE INSERT ON meta BEGIN SELECT RAISE(ABORT, 'full'); END");
  auto drained = record_queue_drained(db, "biz-1", kDrainedAt);
  ASSERT_FALSE(drained.has_value());
  EXPECT_EQ(drained.error().message, "full");
  EXPECT_EQ(overrides_text(db), before);
  EXPECT_EQ(drained_at(db, "biz-1"), "none");
}

}  // namespace
}  // namespace qzt
