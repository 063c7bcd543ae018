// The lookups through the dispatcher: `sale`, `recent_sales` and
// `pending_money` take the session and business guards, decode their
// arguments, answer the active business's records and wake nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/db_helpers.h"
#include "support/migrated_store.h"
#include "support/owned_rows.h"
#include "support/till_session.h"

namespace qzt {
namespace {

using test::exec_ok;

class SaleCommands : public testing::TillSessionFixture {
 protected:
  // `count` sales of B1, one a millisecond apart from 2024-01-31T00:00:00.000Z on.
  void add_sales(int count) {
    // The lock is held until the function returns. It is declared before the transaction, so the
    // transaction is destroyed first, also when an assertion leaves early.
    auto db = db_.lock();
    // One transaction around all the inserts, so that a few thousand rows cost a single commit.
    auto tx = Transaction::write(*db);
    ASSERT_TRUE(tx.has_value());
    for (int i = 0; i < count; ++i) {
      // The index becomes seconds and milliseconds: 2000 gives 00:00:02.000Z. The fixed width
      // makes the times sort as text in the order of the index, which holds up to 59999.
      test::insert_sale(
          *db, {.client_ref = fmt::format("dsk-{}", i),
                .provisional_no = fmt::format("P-{}", i),
                .total_minor = 100,
                .created_at = fmt::format("2024-01-31T00:00:{:02}.{:03}Z", i / 1000, i % 1000)});
    }
    ASSERT_TRUE(tx->commit().has_value());
  }

  // The client references of a `recent_sales` answer, or its failure text.
  std::vector<std::string> recent(const std::string& args) {
    // Keeps the order of the answer. A failure comes back as a single element, so a test can
    // compare it like a list and a surprise shows its text in the output.
    auto answer = call("recent_sales", args);
    if (!answer.ok) return {"failed: " + answer.text};
    std::vector<std::string> refs;
    for (const auto& sale : nlohmann::json::parse(answer.text)) {
      refs.push_back(sale["client_ref"].get<std::string>());
    }
    return refs;
  }
};

TEST_F(SaleCommands, EachNeedsASessionAndABusiness) {
  const std::pair<const char*, const char*> calls[] = {
      {"sale", R"({"clientRef":"dsk-1"})"},
      {"recent_sales", "{}"},
      {"pending_money", "{}"},
  };
  // Signing out at the start of each round clears the session without a business that the last
  // round left.
  for (auto [command, args] : calls) {
    set_session(state(), std::nullopt);
    auto signed_out = call(command, args);
    EXPECT_FALSE(signed_out.ok) << command;
    EXPECT_EQ(signed_out.text, "You're signed out.") << command;
    sign_in(std::nullopt);
    auto no_business = call(command, args);
    EXPECT_FALSE(no_business.ok) << command;
    EXPECT_EQ(no_business.text, "Pick a business first.") << command;
  }
  EXPECT_EQ(steps(), std::vector<std::string>{});
}

TEST_F(SaleCommands, SaleAnswersTheChargedSaleOrNullAndWakesNothing) {
  auto charged = call("charge", R"({"request":{"lines":[{"product_id":"SODA","qty":3}],)"
                                R"("money_location_id":"CASH","tendered_minor":5000}})");
  ASSERT_TRUE(charged.ok) << charged.text;
  (void)steps();
  const std::string ref = nlohmann::json::parse(charged.text)["client_ref"].get<std::string>();

  auto found = call("sale", nlohmann::json{{"clientRef", ref}}.dump());
  ASSERT_TRUE(found.ok) << found.text;
  // The lookup gives the very text the charge gave, so a page can treat the two answers alike.
  EXPECT_EQ(found.text, charged.text);
  // No match is an answer of null and not a failure, for an empty or blank reference as well.
  const char* unknown[] = {"dsk-none", "", " "};
  for (const char* other : unknown) {
    auto none = call("sale", nlohmann::json{{"clientRef", other}}.dump());
    ASSERT_TRUE(none.ok) << none.text;
    EXPECT_EQ(none.text, "null") << other;
  }
  // The reference is matched as it comes. With a space in front, even the right one finds nothing.
  auto padded = call("sale", nlohmann::json{{"clientRef", " " + ref}}.dump());
  EXPECT_EQ(padded.text, "null");
  // Another business on the same store does not see it.
  set_session(state(),
              CurrentSession("http://127.0.0.1:1/v1", User{"user-1", "a@example.com", {}, {}},
                             std::string("token-1"), testing::test_business("B2"), db_));
  auto elsewhere = call("sale", nlohmann::json{{"clientRef", ref}}.dump());
  EXPECT_EQ(elsewhere.text, "null");
  // The charge's own wake and event were read off right after it, so anything found here would
  // come from the lookups.
  EXPECT_EQ(steps(), std::vector<std::string>{});
}

TEST_F(SaleCommands, ArgumentsAreDecodedBeforeTheJob) {
  // A key that is absent and one that is null are told apart for `clientRef`, each with its own
  // text. 9223372036854775808 is one more than a signed 64-bit integer holds but still fits an
  // unsigned one, so it reaches the range check as an integer, unlike the larger number further
  // down.
  struct Case {
    const char* command;
    const char* args;
    const char* text;
  } cases[] = {
      {"sale", "{}", "invalid argument `clientRef` of command `sale`: missing required key"},
      {"sale", R"({"clientRef":null})",
       "invalid argument `clientRef` of command `sale`: invalid type: null, expected a string"},
      {"sale", R"({"clientRef":7})",
       "invalid argument `clientRef` of command `sale`: invalid type: integer, expected a "
       "string"},
      {"recent_sales", R"({"since":5})",
       "invalid argument `since` of command `recent_sales`: invalid type: integer, expected a "
       "string"},
      {"recent_sales", R"({"limit":2.5})",
       "invalid argument `limit` of command `recent_sales`: invalid type: floating point, "
       "expected an integer"},
      {"recent_sales", R"({"limit":9223372036854775808})",
       "invalid argument `limit` of command `recent_sales`: invalid value: integer out of "
       "range, expected an integer"},
      // Beyond 64 bits the parser holds the number as floating point.
      {"recent_sales", R"({"limit":100000000000000000000})",
       "invalid argument `limit` of command `recent_sales`: invalid value: integer out of "
       "range, expected an integer"},
      {"recent_sales", R"({"limit":"10"})",
       "invalid argument `limit` of command `recent_sales`: invalid type: string, expected an "
       "integer"},
  };
  for (const Case& c : cases) {
    auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.text, c.text) << c.args;
  }
  EXPECT_EQ(steps(), std::vector<std::string>{});
}

TEST_F(SaleCommands, RecentSalesHoldsTheLimitAndTakesSinceAsItComes) {
  // One sale more than the highest limit, so that the cap shows: at 2000 the list ends with dsk-1
  // and dsk-0 is left out.
  add_sales(2001);  // dsk-0 oldest ... dsk-2000 newest
  // Without a limit, or with null, 200 sales come: dsk-2000 down to dsk-1801. A limit below 1
  // counts as 1 and one above 2000 as 2000. `since` works like a comparison of text:
  // "2024-01-31T00:00:02" is shorter than the stored "2024-01-31T00:00:02.000Z" and sorts before
  // it, so dsk-2000 is in, while "2024-02" sorts after every row and an empty one before them all.
  struct Case {
    const char* args;
    size_t count;
    const char* newest;
    const char* oldest;
  } cases[] = {
      {"{}", 200, "dsk-2000", "dsk-1801"},
      {R"({"since":null,"limit":null})", 200, "dsk-2000", "dsk-1801"},
      {R"({"limit":0})", 1, "dsk-2000", "dsk-2000"},
      {R"({"limit":-5})", 1, "dsk-2000", "dsk-2000"},
      {R"({"limit":-9223372036854775808})", 1, "dsk-2000", "dsk-2000"},
      {R"({"limit":3})", 3, "dsk-2000", "dsk-1998"},
      {R"({"limit":2000})", 2000, "dsk-2000", "dsk-1"},
      {R"({"limit":5000})", 2000, "dsk-2000", "dsk-1"},
      {R"({"since":"","limit":5000})", 2000, "dsk-2000", "dsk-1"},
      // Equal created_at is included: dsk-1998 is 2024-01-31T00:00:01.998Z.
      {R"({"since":"2024-01-31T00:00:01.998Z","limit":50})", 3, "dsk-2000", "dsk-1998"},
      {R"({"since":"2024-01-31T00:00:02","limit":50})", 1, "dsk-2000", "dsk-2000"},
      {R"({"since":"2024-02","limit":50})", 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    auto refs = recent(c.args);
    // Must be an assertion that stops the test: with fewer sales than expected, the list could be
    // empty and `front()` and `back()` below would have nothing to read.
    ASSERT_EQ(refs.size(), c.count) << c.args << ": " << (refs.empty() ? "" : refs.front());
    // An empty list has no first or last element, and its case holds null pointers in their place.
    if (c.count == 0) continue;
    EXPECT_EQ(refs.front(), c.newest) << c.args;
    EXPECT_EQ(refs.back(), c.oldest) << c.args;
  }
  EXPECT_EQ(steps(), std::vector<std::string>{});
}

TEST_F(SaleCommands, ADamagedRowFailsTheListItFallsInto) {
  add_sales(3);
  // SQLite keeps text that is no number as text even in a numeric column, so the wrong type gets
  // into the store. dsk-0 is the oldest sale, so a short list can stop before it.
  exec_ok(*db_.lock(), "UPDATE sales SET total_minor = 'lots' WHERE client_ref = 'dsk-0'");
  // One bad row fails the whole answer; the two good sales are not returned without it.
  EXPECT_EQ(recent("{}"), std::vector<std::string>{
                              "failed: local database: Invalid column type Text at index: 9, "
                              "name: total_minor"});
  // With a limit of 2 the damaged row is not among the sales answered, and the list succeeds.
  EXPECT_EQ(recent(R"({"limit":2})"), (std::vector<std::string>{"dsk-2", "dsk-1"}));
  auto one = call("sale", R"({"clientRef":"dsk-0"})");
  EXPECT_FALSE(one.ok);
  EXPECT_EQ(one.text, "local database: Invalid column type Text at index: 9, name: total_minor");
  // A line list that cannot be read is no failure.
  exec_ok(*db_.lock(), "UPDATE sales SET lines_json = '{' WHERE client_ref = 'dsk-1'");
  // Broken JSON in the lines is treated more mildly than a wrong column type: the sale is answered
  // with an empty list of lines.
  auto unreadable = call("sale", R"({"clientRef":"dsk-1"})");
  ASSERT_TRUE(unreadable.ok) << unreadable.text;
  EXPECT_EQ(nlohmann::json::parse(unreadable.text)["lines"], nlohmann::json::array());
}

TEST_F(SaleCommands, PendingMoneyListsTheQueuedSalesOfTheBusiness) {
  // The first charge takes money, three BREAD at 4000 each; the second goes on Ama's account and
  // brings none in. Both are booked, but only the first may appear as pending money, with 12000.
  const char* charges[] = {
      R"({"request":{"lines":[{"product_id":"BREAD","qty":3}],"money_location_id":"CASH"}})",
      R"({"request":{"lines":[{"product_id":"BREAD","qty":1}],"money_location_id":"CASH",)"
      R"("on_account":true,"customer_name":"Ama"}})",
  };
  for (const char* args : charges) ASSERT_TRUE(call("charge", args).ok);
  (void)steps();
  auto answer = call("pending_money");
  ASSERT_TRUE(answer.ok) << answer.text;
  const auto entries = nlohmann::json::parse(answer.text);
  ASSERT_EQ(entries.size(), 1u) << answer.text;
  EXPECT_EQ(entries[0]["amount_minor"], 12000);
  EXPECT_EQ(entries[0]["note"], "POS #P-0001 \u2014 Bread \u00d73");
  EXPECT_EQ(entries[0]["status"], "queued");
  // The id is made from the sale's client reference, so it stays the same from one call to the
  // next while the sale waits.
  EXPECT_EQ(entries[0]["id"], "pending:" + entries[0]["client_ref"].get<std::string>() + ":0");
  EXPECT_EQ(steps(), std::vector<std::string>{});

  // Marks the row as synced directly in the store, without a server. The entry must then leave the
  // list.
  ASSERT_TRUE(mark_row_synced(*db_.lock(), entries[0]["client_ref"].get<std::string>(), "{}",
                              "2024-01-31T12:00:00.000Z")
                  .has_value());
  EXPECT_EQ(call("pending_money").text, "[]");
  // A stored value no writer makes: the payload as a blob, its row failed.
  exec_ok(*db_.lock(), "UPDATE outbox SET payload_json = x'7b7d'");
  // Without a WHERE this also changes the row synced above. The failure that follows shows that
  // failed rows are read for pending money, not just queued ones.
  exec_ok(*db_.lock(), "UPDATE outbox SET status = 'failed'");
  auto damaged = call("pending_money");
  EXPECT_FALSE(damaged.ok);
  EXPECT_EQ(damaged.text,
            "local database: Invalid column type Blob at index: 10, name: payload_json");
}

}  // namespace
}  // namespace qzt
