// `sale_return` through the dispatcher against the fake cloud: its checks in
// their order with nothing sent, the wakes and the event after a return the
// server accepted, and nothing after a failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_cloud.h"
#include "support/db_helpers.h"
#include "support/owned_rows.h"
#include "support/till_session.h"

namespace qzt {
namespace {

using fake::Reply;
using test::insert_sale;
using test::queue_row;
using test::text_of;

class ReturnCommand : public testing::TillSessionFixture {
 protected:
  // The token is issued before the sign-in because the session carries it to the server. The sale
  // gets both a transaction id and a synced queue row, so that it can be returned; the cases that
  // must be refused add rows lacking one of the conditions.
  void SetUp() override {
    token_ = cloud_.issue_token();
    sign_in(testing::test_business("B1"), cloud_.base_url(), token_);
    auto db = db_.lock();
    insert_sale(*db, {.client_ref = "dsk-s", .receipt_no = "R-0001", .transaction_id = "txn_1"});
    queue_row(*db, {.client_ref = "dsk-s", .status = "synced"});
  }

  // Passes the reason on exactly as given, so that a test can see what the command itself trims.
  // Building the JSON with the library keeps odd characters in either value valid.
  platform::HeadlessShell::Answer give_back(std::string_view ref, std::string_view reason) {
    return call("sale_return", nlohmann::json{{"clientRef", ref}, {"reason", reason}}.dump());
  }

  // The return time and the reason of a sale as the store holds them, with "-" for a null. A sale
  // never returned reads "- -", so one comparison covers both columns.
  std::string mark(std::string_view ref = "dsk-s") {
    return text_of(*db_.lock(),
                   "SELECT coalesce(returned_at, '-') || ' ' || coalesce(return_reason, '-')"
                   " FROM sales WHERE client_ref = '" +
                       std::string(ref) + "'");
  }

  fake::FakeCloud cloud_;
  std::string token_;
};

TEST_F(ReturnCommand, TheChecksInTheirOrderSendNothing) {
  {
    // The lock ends with this block, so the commands below find the store free. Each row fails a
    // different check: dsk-q is queued without a transaction id, dsk-r is already returned, and
    // dsk-dots has ".." as its server id, which in a URL path means the parent folder and would
    // lead the request elsewhere.
    auto db = db_.lock();
    insert_sale(*db, {.client_ref = "dsk-q"});
    queue_row(*db, {.client_ref = "dsk-q"});
    insert_sale(*db, {.client_ref = "dsk-r",
                      .transaction_id = "txn_2",
                      .returned_at = "2024-01-01T00:00:00.000Z",
                      .return_reason = "old"});
    insert_sale(*db, {.client_ref = "dsk-dots", .transaction_id = ".."});
  }
  enum class Who { SignedOut, NoBusiness, SignedIn };
  // Several cases break more than one rule, and the text shows which check runs first. dsk-none
  // with an empty reason answers about the reason, not about the unknown sale. A tab with the wide
  // space U+3000 counts as blank too. The reference is not trimmed: " dsk-s" is unknown although
  // dsk-s exists.
  struct Case {
    Who who;
    const char* args;
    const char* text;
  } cases[] = {
      // The reason comes first, signed out too.
      {Who::SignedOut, R"({"clientRef":"dsk-s","reason":"   "})", "Say why it's coming back."},
      {Who::NoBusiness, R"({"clientRef":"dsk-s","reason":"\t\u3000"})",
       "Say why it's coming back."},
      {Who::SignedIn, R"({"clientRef":"dsk-none","reason":""})", "Say why it's coming back."},
      {Who::SignedOut, R"({"clientRef":"dsk-s","reason":"damaged"})", "You're signed out."},
      {Who::NoBusiness, R"({"clientRef":"dsk-s","reason":"damaged"})", "Pick a business first."},
      {Who::SignedIn, R"({"clientRef":"dsk-none","reason":"damaged"})",
       "That sale isn't on this till."},
      {Who::SignedIn, R"({"clientRef":" dsk-s","reason":"damaged"})",
       "That sale isn't on this till."},
      {Who::SignedIn, R"({"clientRef":"dsk-r","reason":"damaged"})",
       "This sale was already returned."},
      {Who::SignedIn, R"({"clientRef":"dsk-q","reason":"damaged"})",
       "This sale hasn't reached the server yet. Sync first, then return it."},
      {Who::SignedIn, R"({"clientRef":"dsk-dots","reason":"damaged"})",
       "This sale's server id can't be used in a request path, so it can't be returned."},
      // Arguments are decoded before the job, clientRef first.
      {Who::SignedOut, R"({})",
       "invalid argument `clientRef` of command `sale_return`: missing required key"},
      {Who::SignedIn, R"({"clientRef":"dsk-s"})",
       "invalid argument `reason` of command `sale_return`: missing required key"},
      {Who::SignedIn, R"({"clientRef":"dsk-s","reason":7})",
       "invalid argument `reason` of command `sale_return`: invalid type: integer, expected a "
       "string"},
  };
  // The sessions below are built by hand over this one handle, so each signed-in case looks at the
  // rows added above.
  const SharedDb store = db_;
  for (const Case& c : cases) {
    // The session is set anew for every case, so the cases don't depend on the order they stand
    // in.
    switch (c.who) {
      case Who::SignedOut:
        set_session(state(), std::nullopt);
        break;
      case Who::NoBusiness:
        set_session(state(),
                    CurrentSession(cloud_.base_url(), User{"user-1", "a@example.com", {}, {}},
                                   token_, std::nullopt, store));
        break;
      case Who::SignedIn:
        set_session(state(),
                    CurrentSession(cloud_.base_url(), User{"user-1", "a@example.com", {}, {}},
                                   token_, testing::test_business("B1"), store));
        break;
    }
    auto answer = call("sale_return", c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.text, c.text) << c.args;
    EXPECT_EQ(steps(), std::vector<std::string>{}) << c.args;
  }
  // Counted once after all the cases, so a request sent by any one of them would show here.
  EXPECT_EQ(cloud_.request_count(), 0u);
  EXPECT_EQ(mark(), "- -");
}

TEST_F(ReturnCommand, AnAcceptedReturnAnswersTheSaleThenWakesAndSendsTheEvent) {
  // The spaces around the reason must be gone in all three places checked below: the answer, the
  // stored row and the request body.
  auto answer = give_back("dsk-s", "  damaged  ");
  ASSERT_TRUE(answer.ok) << answer.text;
  const auto sale = nlohmann::json::parse(answer.text);
  EXPECT_EQ(sale["client_ref"], "dsk-s");
  EXPECT_EQ(sale["return_reason"], "damaged");
  EXPECT_EQ(sale["status"], "synced");
  EXPECT_EQ(sale["receipt_no"], "R-0001");
  EXPECT_EQ(sale["transaction_id"], "txn_1");
  // The time in the answer is the stored one, not a second reading of the clock.
  EXPECT_EQ(mark(), sale["returned_at"].get<std::string>() + " damaged");
  // The text puts the event after both wakes: by the time the page hears of the change, the sync
  // and the backup have each been woken once.
  EXPECT_EQ(steps(), std::vector<std::string>{"event session after sync 1, backup 1"});

  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The path is built from the sale's transaction id, txn_1, and not from its client reference.
  EXPECT_EQ(requests[0].target, "/v1/pos/sales/txn_1/return");
  EXPECT_EQ(requests[0].body, R"({"reason":"damaged"})");
  EXPECT_EQ(requests[0].bearer_token(), token_);
  // The return goes out without an idempotency key, and the request count above shows that it was
  // sent once.
  EXPECT_FALSE(requests[0].header("Idempotency-Key").has_value());
}

TEST_F(ReturnCommand, AFailureChangesNothingAndWakesNothing) {
  struct Case {
    const char* what;
    Reply reply;
    const char* text;  // nullptr: the network's text
  } cases[] = {
      {"a refusal", Reply::json(409, {{"detail", "Sale already returned"}}),
       "Sale already returned"},
      {"a 401", Reply::json(401, {{"detail", "Session has been revoked"}}),
       "Session has been revoked"},
      {"a hang-up", Reply::closed(), nullptr},
  };
  for (const Case& c : cases) {
    // Replaces the route's answer for this round. The same sale serves all three rounds because
    // each failure leaves it unreturned; had one marked it, the next would answer "This sale was
    // already returned."
    cloud_.answer("POST", "/pos/sales/{transaction}/return", c.reply);
    auto answer = give_back("dsk-s", "damaged");
    EXPECT_FALSE(answer.ok) << c.what;
    if (c.text) {
      EXPECT_EQ(answer.text, c.text) << c.what;
    } else {
      // Only the start is compared, as the rest of the text depends on how the connection failed.
      EXPECT_TRUE(answer.text.starts_with("can't reach the server: ")) << answer.text;
    }
    EXPECT_EQ(steps(), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(mark(), "- -") << c.what;
    // Even a 401 leaves the session as it was.
    EXPECT_FALSE(current_session(state())->auth_expired) << c.what;
  }
  EXPECT_TRUE(shell_.events_named("session").empty());
}

}  // namespace
}  // namespace qzt
