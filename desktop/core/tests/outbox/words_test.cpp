// The statuses and kinds of the outbox: the schema, the backup's copy of it
// and the statements that name them agree with the one header.
#include "outbox/words.h"

#include <gtest/gtest.h>

#include <string>

#include "backup/tables.h"
#include "outbox/outbox.h"
#include "outbox/queue_counts.h"
#include "support/db_helpers.h"
#include "support/migrated_store.h"

namespace qzt {
namespace {

using test::exec_ok;
using test::migrated_memory_db;
using test::text_of;

TEST(OutboxWords, TheSchemaAndTheBackupDefaultANewRowToQueued) {
  Db db = migrated_memory_db();
  EXPECT_EQ(text_of(db, "SELECT dflt_value FROM pragma_table_info('outbox') WHERE name = 'status'"),
            sql_word(outbox_status::kQueued));
  const BackupTable* outbox = find_backup_table("outbox");
  ASSERT_NE(outbox, nullptr);
  bool found = false;
  for (const SchemaColumn& column : outbox->schema) {
    if (column.name != "status") continue;
    found = true;
    EXPECT_TRUE(
        std::string(column.declaration).ends_with("DEFAULT " + sql_word(outbox_status::kQueued)))
        << column.declaration;
  }
  EXPECT_TRUE(found);
}

// Each status, written as the header names it, is read back by the listing
// and the counts: a statement spelling a word otherwise would miss its rows.
// The rows are written with SQL of their own, from the header's words alone.
TEST(OutboxWords, TheListingAndTheCountsReadTheHeadersWords) {
  Db db = migrated_memory_db();
  const std::string insert =
      "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, status,"
      " created_at) VALUES ";
  exec_ok(db, insert + "('q', 'b', " + sql_word(outbox_kind::kPosSale) +
                  ", 'POST', '/pos/sales', '{}', " + sql_word(outbox_status::kQueued) +
                  ", '2026-01-01T00:00:00.000Z')");
  exec_ok(db, insert + "('f', 'b', " + sql_word(outbox_kind::kCashMovement) +
                  ", 'POST', '/pos/shifts/1', '{}', " + sql_word(outbox_status::kFailed) +
                  ", '2026-01-02T00:00:00.000Z')");
  exec_ok(db, insert + "('s', 'b', " + sql_word(outbox_kind::kPosSale) +
                  ", 'POST', '/pos/sales', '{}', " + sql_word(outbox_status::kSynced) +
                  ", '2026-01-03T00:00:00.000Z')");
  auto pending = list_pending(db, "b");
  ASSERT_TRUE(pending.has_value());
  ASSERT_EQ(pending->size(), 2u);
  EXPECT_EQ((*pending)[0].status, outbox_status::kFailed);
  EXPECT_EQ((*pending)[1].status, outbox_status::kQueued);
  auto counts = queue_counts(db, "b");
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(*counts, (QueueCounts{1, 1, "2026-01-01T00:00:00.000Z"}));
  auto retried = retry_failed(db, "b", "f");
  ASSERT_TRUE(retried.has_value());
  EXPECT_TRUE(*retried);
  EXPECT_EQ(text_of(db, "SELECT status FROM outbox WHERE client_ref = 'f'"),
            outbox_status::kQueued);
}

}  // namespace
}  // namespace qzt
