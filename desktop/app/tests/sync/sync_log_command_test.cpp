// The command `sync_log`: its guards, its limit and its answer.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "support/command_steps.h"
#include "support/db_helpers.h"
#include "support/migrated_store.h"
#include "support/owned_rows.h"
#include "support/schema_store.h"

namespace qzt {
namespace {

using test::exec_ok;

// Fills the store with more records than the command will return, calls it by name with JSON
// arguments and examines the answer's text. The surplus makes the upper limit visible, and newer
// rows of a second business show whether the answer keeps to the session's own. Setup runs before
// each test, so one test may damage a row or replace the session without touching the next.
class SyncLogCommand : public testing::CommandStepsFixture {
 protected:
  void SetUp() override {
    set_session(state(), testing::schema_session());
    Db& db = *current_session(state())->db.lock();
    // 600 runs and 600 sent writes of biz-1, one of another business each.
    exec_ok(db,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)"
            " INSERT INTO sync_log (business_id, at, last_at, pulled) SELECT 'biz-1',"
            " printf('T%04d', i), printf('T%04d', i), 1 FROM n");
    // One transaction around the 600 inserts avoids a commit for each of them.
    auto tx = Transaction::write(db);
    ASSERT_TRUE(tx.has_value());
    for (int i = 1; i <= 600; ++i) {
      // The stamps are padded to four digits so that text order equals number order: S0600 sorts
      // after S0099, whereas S600 would sort before S99.
      test::queue_row(db, {.client_ref = "dsk-" + std::to_string(i),
                           .business_id = "biz-1",
                           .status = "synced",
                           .created_at = "C",
                           .synced_at = fmt::format("S{:04}", i),
                           .attempts = 1});
    }
    ASSERT_TRUE(tx->commit().has_value());
    // These rows are inserted last and carry the largest stamps, so by either order they would
    // head the lists if the business were not filtered.
    exec_ok(db, "INSERT INTO sync_log (business_id, at, last_at) VALUES ('biz-2', 'X', 'X')");
    test::queue_row(db, {.client_ref = "dsk-x",
                         .business_id = "biz-2",
                         .status = "synced",
                         .path = "/p",
                         .created_at = "C",
                         .synced_at = "S9999"});
  }

  // Gives the sizes of runs and sent, and checks in passing that each list starts with its newest
  // record. A failed call gives zeros, as its text is not JSON to parse.
  std::pair<size_t, size_t> counts(const std::string& args) {
    auto answer = call("sync_log", args);
    EXPECT_TRUE(answer.ok) << answer.text;
    if (!answer.ok) return {0, 0};
    auto log = nlohmann::json::parse(answer.text);
    EXPECT_EQ(log["runs"][0]["at"], "T0600");
    EXPECT_EQ(log["sent"][0]["client_ref"], "dsk-600");
    return {log["runs"].size(), log["sent"].size()};
  }
};

TEST_F(SyncLogCommand, TheLimitDefaultsTo200AndIsHeldTo1To500) {
  // Null counts as no limit given. Whole numbers out of range are pulled to the nearest bound: -3
  // becomes 1 and 1000 becomes 500.
  const std::pair<const char*, size_t> cases[] = {
      {"{}", 200},           {R"({"limit":null})", 200},
      {R"({"limit":0})", 1}, {R"({"limit":-3})", 1},
      {R"({"limit":7})", 7}, {R"({"limit":1000})", 500},
  };
  for (auto [args, expected] : cases) {
    // The limit applies to each list by itself: 7 gives 7 runs and 7 sent writes.
    EXPECT_EQ(counts(args), std::make_pair(expected, expected)) << args;
  }
  EXPECT_EQ(steps(), std::vector<std::string>{}) << "it changes nothing";
}

TEST_F(SyncLogCommand, AnswersTheRecordsWithTheirKeysInOrder) {
  auto answer = call("sync_log", R"({"limit":1})");
  ASSERT_TRUE(answer.ok) << answer.text;
  // Compared as text because parsing would lose the order of the keys. The setup never sets
  // repeats, pushed or failed, so those values come from the table's defaults.
  EXPECT_EQ(answer.text,
            R"({"runs":[{"at":"T0600","last_at":"T0600","repeats":1,"pushed":0,"failed":0,)"
            R"("pulled":true,"error":null}],"sent":[{"client_ref":"dsk-600","kind":"pos_sale",)"
            R"("attempts":1,"created_at":"C","synced_at":"S0600"}]})");
}

TEST_F(SyncLogCommand, GuardsAndRefusals) {
  // A fraction or a string is refused outright, unlike a whole number out of range, which is
  // adjusted.
  auto fraction = call("sync_log", R"({"limit":1.5})");
  EXPECT_FALSE(fraction.ok);
  EXPECT_TRUE(fraction.text.starts_with("invalid argument `limit` of command `sync_log`: "))
      << fraction.text;
  EXPECT_FALSE(call("sync_log", R"({"limit":"5"})").ok);

  // The damaged row is the newest, so it falls within the default limit, and one unreadable row
  // fails the whole answer.
  exec_ok(*current_session(state())->db.lock(),
          "UPDATE outbox SET attempts = 'many' WHERE client_ref = 'dsk-600'");
  auto broken = call("sync_log");
  EXPECT_FALSE(broken.ok);
  EXPECT_TRUE(broken.text.starts_with("local database: ")) << broken.text;

  set_session(state(), testing::schema_session("http://127.0.0.1:1/v1", "t", std::nullopt));
  EXPECT_EQ(call("sync_log").text, "Pick a business first.");
  set_session(state(), std::nullopt);
  EXPECT_EQ(call("sync_log").text, "You're signed out.");
  EXPECT_EQ(steps(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qzt
