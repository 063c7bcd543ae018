// The sync log: the fold rule, the trim by id, the listings and their
// records, and the report's JSON form.
#include "sync/sync_log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/db_helpers.h"
#include "support/migrated_store.h"
#include "sync/outbox_rows.h"
#include "sync/report.h"

namespace qzt {
namespace {

using test::exec_ok;
using test::scalar;
using test::text_of;

// Exercises the sync log against in-memory databases, from recording a run to reading it back. The
// run helper builds a report, record_sync_run either adds an entry or folds the report into the
// newest one, and entries turns the stored log into one-line strings that an expectation can spell
// out whole. States that recording would not produce, such as damaged values or more than 500
// rows, are put in place with SQL, and the outbox rows behind the sent listing are queued by a
// helper. The JSON tests need no database and compare the exact text.
SyncReport run(std::string at, uint32_t pushed, uint32_t failed, bool pulled,
               std::optional<std::string> error = std::nullopt) {
  SyncReport report;
  report.at = std::move(at);
  report.push.pushed = pushed;
  report.push.failed = failed;
  report.pulled = pulled;
  report.error = std::move(error);
  return report;
}

// Every entry of the business, oldest first, as
// "at..last_at xrepeats pushed/failed pulled|- error".
std::vector<std::string> entries(Db& db, const std::string& business_id = "biz_1") {
  auto runs = list_sync_runs(db, business_id, kSyncLogListMax);
  // A gtest ASSERT returns void, so it cannot be used in a function that returns a vector. EXPECT
  // records the failure, and the early return below keeps the empty result from being
  // dereferenced.
  EXPECT_TRUE(runs.has_value());
  std::vector<std::string> out;
  if (!runs) return out;
  // The listing comes newest first, so walking it backwards gives the oldest first order the
  // expectations are written in.
  for (auto it = runs->rbegin(); it != runs->rend(); ++it) {
    out.push_back(it->at + ".." + it->last_at + " x" + std::to_string(it->repeats) + " " +
                  std::to_string(it->pushed) + "/" + std::to_string(it->failed) + " " +
                  (it->pulled ? "pulled" : "-") + " " + it->error.value_or("<none>"));
  }
  return out;
}

TEST(SyncReportJson, KeysInOrderWithNullsForAbsentTexts) {
  SyncReport clean = run("2026-03-01T09:00:00.000Z", 0, 0, true);
  // Comparing the whole string pins the key order, and shows that an absent text is written as
  // null instead of its key being left out.
  EXPECT_EQ(json::write(clean),
            R"({"push":{"pushed":0,"failed":0,"stopped":null,"auth_expired":false},)"
            R"("pulled":true,"error":null,"at":"2026-03-01T09:00:00.000Z"})");
  SyncReport stopped = run("2026-03-01T09:00:00.000Z", 2, 1, false, "down");
  // The run helper fills only the report's own error. The push part has a separate stopped text,
  // which must be set by hand and is written inside "push".
  stopped.push.stopped = "down";
  stopped.push.auth_expired = true;
  EXPECT_EQ(json::write(stopped),
            R"({"push":{"pushed":2,"failed":1,"stopped":"down","auth_expired":true},)"
            R"("pulled":false,"error":"down","at":"2026-03-01T09:00:00.000Z"})");
}

// Taken together, the cases say that two runs fold only if neither pushed nor refused a row and
// their errors are equal byte for byte. Without an error, pulled must match too; with one, it may
// differ and the first run's value stays.
TEST(SyncLog, TheFoldRule) {
  const std::string can_t = "can't reach the server: no connection";
  // The earlier report goes into an empty log, then the later one; expected is the whole log after
  // both, oldest first.
  struct Case {
    const char* what;
    SyncReport earlier, later;
    std::vector<std::string> expected;
  } cases[] = {
      {"quiet and pulled twice: one entry, last_at moved, at kept",
       run("T1", 0, 0, true),
       run("T2", 0, 0, true),
       {"T1..T2 x2 0/0 pulled <none>"}},
      {"quiet without a pull twice",
       run("T1", 0, 0, false),
       run("T2", 0, 0, false),
       {"T1..T2 x2 0/0 - <none>"}},
      {"a pull after none",
       run("T1", 0, 0, false),
       run("T2", 0, 0, true),
       {"T1..T1 x1 0/0 - <none>", "T2..T2 x1 0/0 pulled <none>"}},
      {"none after a pull",
       run("T1", 0, 0, true),
       run("T2", 0, 0, false),
       {"T1..T1 x1 0/0 pulled <none>", "T2..T2 x1 0/0 - <none>"}},
      {"the same error folds whatever pulled says; the first pulled stays",
       run("T1", 0, 0, true, can_t),
       run("T2", 0, 0, false, can_t),
       {"T1..T2 x2 0/0 pulled " + can_t}},
      {"errors that differ in one byte",
       run("T1", 0, 0, false, can_t),
       run("T2", 0, 0, false, "can't reach the server: no connectio"),
       {"T1..T1 x1 0/0 - " + can_t, "T2..T2 x1 0/0 - can't reach the server: no connectio"}},
      {"an error after none",
       run("T1", 0, 0, false),
       run("T2", 0, 0, false, can_t),
       {"T1..T1 x1 0/0 - <none>", "T2..T2 x1 0/0 - " + can_t}},
      {"none after an error",
       run("T1", 0, 0, false, can_t),
       run("T2", 0, 0, false),
       {"T1..T1 x1 0/0 - " + can_t, "T2..T2 x1 0/0 - <none>"}},
      {"a run that pushed",
       run("T1", 0, 0, true),
       run("T2", 1, 0, true),
       {"T1..T1 x1 0/0 pulled <none>", "T2..T2 x1 1/0 pulled <none>"}},
      {"a quiet run after one that pushed",
       run("T1", 1, 0, true),
       run("T2", 0, 0, true),
       {"T1..T1 x1 1/0 pulled <none>", "T2..T2 x1 0/0 pulled <none>"}},
      {"two runs that pushed the same",
       run("T1", 1, 0, true),
       run("T2", 1, 0, true),
       {"T1..T1 x1 1/0 pulled <none>", "T2..T2 x1 1/0 pulled <none>"}},
      {"a run that refused a row, with the same error",
       run("T1", 0, 1, false, can_t),
       run("T2", 0, 1, false, can_t),
       {"T1..T1 x1 0/1 - " + can_t, "T2..T2 x1 0/1 - " + can_t}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own database, otherwise its earlier run could fold into the entry the
    // previous case left behind.
    Db db = test::migrated_memory_db();
    ASSERT_TRUE(record_sync_run(db, "biz_1", c.earlier).has_value());
    ASSERT_TRUE(record_sync_run(db, "biz_1", c.later).has_value());
    EXPECT_EQ(entries(db), c.expected);
  }
}

// T3 folds into T1 although biz_2's T2 was stored between them, because only the business's own
// entries count. T5 matches T1..T3 but does not fold into it: T4, which did not pull, is the
// newest by then, so T5 starts a third entry.
TEST(SyncLog, FoldsOnlyIntoTheBusinesssOwnNewestEntry) {
  Db db = test::migrated_memory_db();
  ASSERT_TRUE(record_sync_run(db, "biz_1", run("T1", 0, 0, true)).has_value());
  ASSERT_TRUE(record_sync_run(db, "biz_2", run("T2", 0, 0, true)).has_value());
  ASSERT_TRUE(record_sync_run(db, "biz_1", run("T3", 0, 0, true)).has_value());
  ASSERT_TRUE(record_sync_run(db, "biz_1", run("T4", 0, 0, false)).has_value());
  ASSERT_TRUE(record_sync_run(db, "biz_1", run("T5", 0, 0, true)).has_value());
  EXPECT_EQ(entries(db),
            (std::vector<std::string>{"T1..T3 x2 0/0 pulled <none>", "T4..T4 x1 0/0 - <none>",
                                      "T5..T5 x1 0/0 pulled <none>"}));
  EXPECT_EQ(entries(db, "biz_2"), std::vector<std::string>{"T2..T2 x1 0/0 pulled <none>"});
}

TEST(SyncLog, The501stEntryDeletesTheOldestAndAFoldDeletesNothing) {
  Db db = test::migrated_memory_db();
  for (int i = 1; i <= 501; ++i) {
    // Each run pushes one row, so none of them fold and 501 calls make 501 entries.
    ASSERT_TRUE(record_sync_run(db, "biz_1", run("T" + std::to_string(i), 1, 0, true)).has_value());
    // Checking at exactly 500 shows that a full log is not trimmed early; the next entry is the
    // one that costs T1 its place.
    if (i == 500) {
      EXPECT_EQ(scalar(db, "SELECT count(*) FROM sync_log"), 500);
    }
  }
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sync_log"), 500);
  // Ordered by id because the times here are plain labels: as text, "T10" would sort before "T2".
  EXPECT_EQ(text_of(db, "SELECT at FROM sync_log ORDER BY id LIMIT 1"), "T2");
  // Quiet runs: the first is a new entry (T2 goes), the rest fold.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(record_sync_run(db, "biz_1", run("Q" + std::to_string(i), 0, 0, true)).has_value());
  }
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sync_log"), 500);
  EXPECT_EQ(text_of(db, "SELECT at FROM sync_log ORDER BY id LIMIT 1"), "T3");
  // Q0 could not fold into T501, which pushed a row. Q1 and Q2 then fold into Q0, which gives
  // last_at Q2 and a count of 3.
  EXPECT_EQ(text_of(db,
                    "SELECT at || ' ' || last_at || ' ' || repeats FROM sync_log"
                    " ORDER BY id DESC LIMIT 1"),
            "Q0 Q2 3");
}

TEST(SyncLog, TheTrimCountsIdsSoOtherBusinessesInBetweenLeaveFewer) {
  Db db = test::migrated_memory_db();
  for (int i = 1; i <= 300; ++i) {
    ASSERT_TRUE(record_sync_run(db, "biz_1", run("A" + std::to_string(i), 1, 0, true)).has_value());
    ASSERT_TRUE(record_sync_run(db, "biz_2", run("B" + std::to_string(i), 1, 0, true)).has_value());
  }
  // Ids 1..600 alternate; each business keeps the ids above its newest - 500.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sync_log WHERE business_id = 'biz_1'"), 250);
  // The newest biz_1 id is 599, so ids above 99 stay: the odd ones from 101 to 599, which is 250
  // entries.
  EXPECT_EQ(scalar(db, "SELECT min(id) FROM sync_log WHERE business_id = 'biz_1'"), 101);
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sync_log WHERE business_id = 'biz_2'"), 250);
  // The newest biz_2 id is 600, so ids above 100 stay: the even ones from 102 to 600, again 250.
  EXPECT_EQ(scalar(db, "SELECT min(id) FROM sync_log WHERE business_id = 'biz_2'"), 102);
}

TEST(SyncLog, AnUnreadableNewestEntryWritesNothing) {
  Db db = test::migrated_memory_db();
  ASSERT_TRUE(record_sync_run(db, "biz_1", run("T1", 0, 0, true)).has_value());
  exec_ok(db, "UPDATE sync_log SET error = x'00ff'");  // a blob where a text belongs
  // This quiet run would fold into T1 if the entry could be read. The fold decision depends on the
  // newest entry, so a failed read has to fail the call.
  auto recorded = record_sync_run(db, "biz_1", run("T2", 0, 0, true));
  ASSERT_FALSE(recorded.has_value());
  // One row means no new entry was added, and the unchanged last_at below means nothing was folded
  // either.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sync_log"), 1);
  EXPECT_EQ(text_of(db, "SELECT last_at FROM sync_log"), "T1");
  // The other businesses' entries do not matter.
  EXPECT_TRUE(record_sync_run(db, "biz_2", run("T3", 0, 0, true)).has_value());
}

TEST(SyncLog, ListingsHoldTheLimitToOneTo500) {
  Db db = test::migrated_memory_db();
  // Inserting directly goes around the trim in record_sync_run, so 600 entries exist and the cap
  // of 500 seen below can only come from the listing.
  exec_ok(db,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)"
          " INSERT INTO sync_log (business_id, at, last_at) SELECT 'biz_1', 'T' || i, 'T' || i"
          " FROM n");
  for (int i = 1; i <= 600; ++i) {
    test::queue_row(db, {.client_ref = "dsk-" + std::to_string(i),
                         .business_id = "biz_1",
                         .status = "synced",
                         .created_at = "C",
                         .synced_at = fmt::format("S{:04}", i)});
  }
  // Limits below 1 are raised to 1 and those above 500 lowered to 500. The negative case matters
  // because SQLite takes a negative LIMIT as no limit at all, which would return all 600 rows.
  const std::pair<int64_t, size_t> limits[] = {{0, 1},     {-7, 1},     {1, 1},          {200, 200},
                                               {500, 500}, {1000, 500}, {INT64_MAX, 500}};
  for (auto [limit, expected] : limits) {
    SCOPED_TRACE(limit);
    auto runs = list_sync_runs(db, "biz_1", limit);
    ASSERT_TRUE(runs.has_value());
    EXPECT_EQ(runs->size(), expected);
    // Even a listing of one must hold the newest entry. By text, "T99" would come before "T600",
    // so the order cannot rest on the time.
    EXPECT_EQ(runs->front().at, "T600");
    auto sent = list_synced(db, "biz_1", limit);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->size(), expected);
    EXPECT_EQ(sent->front().client_ref, "dsk-600");
  }
}

// In the order queued, as the push sends them: the time a row was synced
// at, which the clock can set back or leave out, does not reorder them.
TEST(SyncLog, SentListsOnlyTheBusinesssSyncedRowsLastQueuedFirst) {
  Db db = test::migrated_memory_db();
  const test::OutboxEntry rows[] = {
      {.client_ref = "a",
       .business_id = "biz_1",
       .status = "synced",
       .created_at = "C1",
       .synced_at = "S2",
       .attempts = 1},
      {.client_ref = "b",
       .business_id = "biz_1",
       .status = "synced",
       .kind = "cash_movement",
       .path = "/p",
       .created_at = "C2",
       .synced_at = "S3",
       .attempts = 3},
      {.client_ref = "c", .business_id = "biz_1", .created_at = "C3"},
      {.client_ref = "d",
       .business_id = "biz_1",
       .status = "failed",
       .created_at = "C4",
       .attempts = 1},
      {.client_ref = "e",
       .business_id = "biz_2",
       .status = "synced",
       .created_at = "C5",
       .synced_at = "S9",
       .attempts = 1},
      {.client_ref = "f",
       .business_id = "biz_1",
       .status = "synced",
       .created_at = "C6",
       .attempts = 1},
      {.client_ref = "g",
       .business_id = "biz_1",
       .status = "synced",
       .created_at = "C7",
       .synced_at = "S2",
       .attempts = 2},
  };
  // The array order is the queue order, and the expected listing is its reverse.
  for (const auto& row : rows) test::queue_row(db, row);
  // A synced row without its time, as one a backup file brings: the push
  // always gives one.
  exec_ok(db, "UPDATE outbox SET synced_at = NULL WHERE client_ref = 'f'");
  auto sent = list_synced(db, "biz_1", 200);
  ASSERT_TRUE(sent.has_value());
  // Of the seven rows, c and d are not synced and e belongs to biz_2, leaving g, f, b, a. Sorting
  // by synced_at would have put b (S3) first and left a and g tied at S2. The row without a time
  // keeps its place and shows null.
  EXPECT_EQ(
      json::write(*sent),
      R"([{"client_ref":"g","kind":"pos_sale","attempts":2,"created_at":"C7","synced_at":"S2"},)"
      R"({"client_ref":"f","kind":"pos_sale","attempts":1,"created_at":"C6","synced_at":null},)"
      R"({"client_ref":"b","kind":"cash_movement","attempts":3,"created_at":"C2","synced_at":"S3"},)"
      R"({"client_ref":"a","kind":"pos_sale","attempts":1,"created_at":"C1","synced_at":"S2"}])");
}

TEST(SyncLog, AValueOfTheWrongStorageClassFailsTheWholeListing) {
  // The damage hits one table only, and runs_fail says which: true for sync_log, false for outbox.
  // The listing of the other table must still succeed.
  struct Case {
    const char* what;
    const char* damage;
    bool runs_fail;
  } cases[] = {
      {"repeats as text", "UPDATE sync_log SET repeats = 'two' WHERE at = 'T1'", true},
      {"pulled as a real", "UPDATE sync_log SET pulled = 0.5 WHERE at = 'T1'", true},
      {"error as a blob", "UPDATE sync_log SET error = x'41' WHERE at = 'T1'", true},
      {"attempts as text", "UPDATE outbox SET attempts = 'x'", false},
      {"synced_at as a blob", "UPDATE outbox SET synced_at = x'41'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Db db = test::migrated_memory_db();
    // Both runs push a row so that they stay two entries. Only T1 is then damaged in the sync_log
    // cases, which shows that one bad row fails the listing instead of being skipped.
    ASSERT_TRUE(record_sync_run(db, "biz_1", run("T1", 1, 0, true)).has_value());
    ASSERT_TRUE(record_sync_run(db, "biz_1", run("T2", 1, 0, true)).has_value());
    for (const char* ref : {"a", "b"}) {
      test::queue_row(db, {.client_ref = ref,
                           .business_id = "biz_1",
                           .status = "synced",
                           .path = "/p",
                           .created_at = "C",
                           .synced_at = "S"});
    }
    exec_ok(db, c.damage);
    EXPECT_EQ(list_sync_runs(db, "biz_1", 10).has_value(), !c.runs_fail);
    EXPECT_EQ(list_synced(db, "biz_1", 10).has_value(), c.runs_fail);
  }
}

TEST(SyncLog, TheLogAnswersKeysInOrder) {
  SyncLog log;
  // The values are matched to members by position, in the same order as the JSON keys: at,
  // last_at, repeats, pushed, failed, pulled, error. Reordering the members would change what this
  // line sets.
  log.runs.push_back({"T1", "T2", 2, 0, 0, true, std::nullopt});
  log.sent.push_back({"dsk-1", "pos_sale", 1, "C1", "S1"});
  EXPECT_EQ(json::write(log),
            R"({"runs":[{"at":"T1","last_at":"T2","repeats":2,"pushed":0,"failed":0,)"
            R"("pulled":true,"error":null}],"sent":[{"client_ref":"dsk-1","kind":"pos_sale",)"
            R"("attempts":1,"created_at":"C1","synced_at":"S1"}]})");
}

}  // namespace
}  // namespace qzt
