// The outbox commands through the dispatcher: guards, answers, wakes and the
// event.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/command_steps.h"
#include "support/db_helpers.h"
#include "support/owned_rows.h"
#include "support/schema_store.h"

namespace qzt {
namespace {

using test::scalar;
using test::text_of;

// Queues writes through outbox_enqueue, lists them with outbox_pending and requeues failed ones
// with outbox_retry, checking after each call both the answer and the steps it caused. A
// successful enqueue wakes sync and backup, a retry wakes sync alone, and both then send the
// session event; listing causes no step. No push runs here, so the test that needs a failed row
// records the attempts and the refusal itself, straight in db_. A command that fails must leave
// steps() empty.
class OutboxCommands : public testing::CommandStepsFixture {
 protected:
  // db_ is read from the session just set, so the tests and the commands work on the same store.
  void SetUp() override {
    set_session(state(), testing::schema_session());
    db_ = current_session(state())->db;
  }

  // The payload defaults to an empty object. Passing nullptr sends an explicit JSON null, which is
  // not the same as leaving the key out.
  platform::HeadlessShell::Answer enqueue(
      const std::string& kind, const std::string& path,
      const nlohmann::json& payload = nlohmann::json::object()) {
    return call("outbox_enqueue",
                nlohmann::json{{"kind", kind}, {"path", path}, {"payload", payload}}.dump());
  }
  platform::HeadlessShell::Answer retry(const std::string& client_ref) {
    return call("outbox_retry", nlohmann::json{{"clientRef", client_ref}}.dump());
  }

  SharedDb db_;
};

TEST_F(OutboxCommands, EveryCommandNeedsASessionAndABusiness) {
  const std::pair<const char*, const char*> calls[] = {
      {"outbox_pending", "{}"},
      {"outbox_retry", R"({"clientRef":"dsk-1"})"},
      {"outbox_enqueue", R"({"kind":"cash_movement","path":"/pos/shifts/1","payload":{}})"},
  };
  // The session is replaced before each call, so each command meets both guards: first no session,
  // then a user with no business. The two have different texts, and neither may cause a step.
  for (auto [command, args] : calls) {
    set_session(state(), std::nullopt);
    auto signed_out = call(command, args);
    EXPECT_FALSE(signed_out.ok) << command;
    EXPECT_EQ(signed_out.text, "You're signed out.") << command;
    set_session(state(), testing::schema_session("http://127.0.0.1:1/v1", "t", std::nullopt));
    auto no_business = call(command, args);
    EXPECT_FALSE(no_business.ok) << command;
    EXPECT_EQ(no_business.text, "Pick a business first.") << command;
    EXPECT_EQ(steps(), std::vector<std::string>{}) << command;
  }
}

TEST_F(OutboxCommands, EnqueueAnswersTheReferenceThenWakesSyncAndBackupAndSendsTheEvent) {
  auto queued = enqueue("cash_movement", "/pos/shifts/42/cash-movements",
                        {{"amount_minor", 20000}, {"reason", "float"}});
  ASSERT_TRUE(queued.ok) << queued.text;
  // The answer is a JSON string, quotes included, so it is parsed before use. The reference is
  // "dsk-" and 36 more characters, 40 in all.
  const std::string ref = nlohmann::json::parse(queued.text).get<std::string>();
  EXPECT_TRUE(ref.starts_with("dsk-") && ref.size() == 40) << ref;
  EXPECT_EQ(steps(), std::vector<std::string>{"event session after sync 1, backup 1"});
  Db& db = *db_.lock();
  // The row takes its business from the session, as the call names none, and keeps the path and
  // payload as they were given.
  EXPECT_EQ(text_of(db, "SELECT business_id || ' ' || path || ' ' || payload_json FROM outbox"),
            R"(biz-1 /pos/shifts/42/cash-movements {"amount_minor":20000,"reason":"float"})");
  // created_at is a time stamp of the one form.
  EXPECT_EQ(scalar(db,
                   "SELECT length(created_at) = 24 AND created_at LIKE '____-__-__T%Z'"
                   " FROM outbox"),
            1);
  // The session status counts it.
  auto status = nlohmann::json::parse(shell_.events_named("session").back().payload_json);
  // The event is sent after the row is stored, so the status it carries already counts the new
  // row.
  EXPECT_EQ(status["queue"]["queued"], 1);
}

TEST_F(OutboxCommands, ARefusedEnqueueAnswersItsTextAndNothingFollows) {
  // The first pair is a kind that can't go to that path. The others start like a cash movement
  // path but climb out of it with dot segments, escaped or plain, and so would reach another
  // resource.
  const std::pair<const char*, const char*> refused[] = {
      {"refund", "/pos/sales"},
      {"cash_movement", "/pos/shifts/%2e%2e/%2e%2e/businesses/active"},
      {"cash_movement", "/pos/shifts/1/../../sales"},
  };
  for (auto [kind, path] : refused) {
    auto answer = enqueue(kind, path);
    EXPECT_FALSE(answer.ok);
    // The text repeats the path as it was sent, escapes included.
    EXPECT_EQ(answer.text, std::string(kind) + " can't be queued to " + path);
    EXPECT_EQ(steps(), std::vector<std::string>{});
  }
  EXPECT_EQ(scalar(*db_.lock(), "SELECT count(*) FROM outbox"), 0);

  // Arguments are decoded first: a payload is required (null is a payload).
  auto missing = call("outbox_enqueue", R"({"kind":"cash_movement","path":"/pos/shifts/1"})");
  EXPECT_FALSE(missing.ok);
  // This is the one enqueue in the test that succeeds, so the query below finds a single row, with
  // null as its payload.
  auto with_null = enqueue("cash_movement", "/pos/shifts/1", nullptr);
  EXPECT_TRUE(with_null.ok) << with_null.text;
  EXPECT_EQ(text_of(*db_.lock(), "SELECT payload_json FROM outbox"), "null");
}

TEST_F(OutboxCommands, PendingListsTheRowsAndRetryWakesSyncAndSendsTheEventEvenWhenFalse) {
  auto queued = enqueue("cash_movement", "/pos/shifts/1");
  ASSERT_TRUE(queued.ok);
  const std::string ref = nlohmann::json::parse(queued.text).get<std::string>();
  steps();
  std::string created_at;
  {
    // Two requests, then the server's refusal, as the push records them.
    auto db = db_.lock();
    const int64_t id = test::outbox_id(*db, ref);
    // Attempts are counted one request at a time and apart from the outcome: two calls give 2, and
    // mark_failed adds none. The lock is held just for this block, since the commands after it use
    // the same store.
    ASSERT_TRUE(count_attempt(*db, id).has_value());
    ASSERT_TRUE(count_attempt(*db, id).has_value());
    ASSERT_TRUE(mark_failed(*db, id, "Shift is closed").has_value());
    created_at = text_of(*db, "SELECT created_at FROM outbox");
  }
  auto pending = call("outbox_pending");
  ASSERT_TRUE(pending.ok) << pending.text;
  EXPECT_EQ(pending.text,
            R"([{"client_ref":")" + ref +
                R"(","kind":"cash_movement","status":"failed","attempts":2,)"
                R"("error":"Shift is closed","created_at":")" + created_at + R"("}])");
  EXPECT_EQ(steps(), std::vector<std::string>{});

  // A retry puts the failed row back to queued and clears its error but keeps attempts at 2, as
  // the second listing shows.
  auto retried = retry(ref);
  ASSERT_TRUE(retried.ok) << retried.text;
  EXPECT_EQ(retried.text, "true");
  EXPECT_EQ(steps(), std::vector<std::string>{"event session after sync 1, backup 0"});
  // The row is already queued, so there is nothing to change and the answer is false. The call
  // still succeeds, wakes sync and sends the event.
  auto again = retry(ref);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.text, "false");
  EXPECT_EQ(steps(), std::vector<std::string>{"event session after sync 1, backup 0"});
  EXPECT_EQ(call("outbox_pending").text,
            R"([{"client_ref":")" + ref +
                R"(","kind":"cash_movement","status":"queued","attempts":2,)"
                R"("error":null,"created_at":")" + created_at + R"("}])");
}

TEST_F(OutboxCommands, AStoreFailureIsAnsweredAsTheStoresTextAndNothingFollows) {
  // Without the table each command gets past its guards and fails in the store.
  ASSERT_TRUE(db_.lock()->exec("DROP TABLE outbox").has_value());
  struct Case {
    const char* command;
    std::string args;
    const char* text;
  } cases[] = {
      {"outbox_pending", "{}", "local database: no such table: outbox"},
      {"outbox_retry", R"({"clientRef":"dsk-1"})", "local database: no such table: outbox"},
      {"outbox_enqueue", R"({"kind":"cash_movement","path":"/pos/shifts/1","payload":1})",
       "no such table: outbox"},
  };
  // The expected texts differ: pending and retry put "local database: " before the store's
  // message, while enqueue gives the message alone.
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.text, c.text) << c.command;
    EXPECT_EQ(steps(), std::vector<std::string>{}) << c.command;
  }
}

}  // namespace
}  // namespace qzt
