// The held-ticket commands through the dispatcher: guards, argument
// decoding, the answers, and the backup wake after saving and taking (also
// when nothing was taken).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/db_helpers.h"
#include "support/till_session.h"

namespace qzt {
namespace {

using test::scalar;

// The label is padded with spaces because the round trip expects it back trimmed, as "Table 4".
// The two SODA come to 3000 in that answer, so the tests rely on a seeded price of 1500 each.
// Arguments spell the customer's key customerName, while answers spell it customer_name.
constexpr char kSodaTicket[] = R"({"label":" Table 4 ","customerName":null,)"
                               R"("lines":[{"product_id":"SODA","qty":2,"note":"cold"}]})";

class HoldCommands : public testing::TillSessionFixture {
 protected:
  // Counts the rows in the store itself, whatever business they belong to, so it also sees tickets
  // that `holds` leaves out for the active business.
  int64_t held() { return scalar(*db_.lock(), "SELECT count(*) FROM held_sales"); }
};

TEST_F(HoldCommands, EachNeedsASessionAndABusiness) {
  const std::pair<const char*, const char*> calls[] = {
      {"holds", "{}"},
      {"hold_save", kSodaTicket},
      {"hold_take", R"({"id":"hold-1"})"},
  };
  // Each round signs out first, which undoes the sign-in that the round before ended with. Without
  // that, the second command would meet the business guard where the session guard is expected.
  for (auto [command, args] : calls) {
    set_session(state(), std::nullopt);
    auto signed_out = call(command, args);
    EXPECT_FALSE(signed_out.ok) << command;
    EXPECT_EQ(signed_out.text, "You're signed out.") << command;
    sign_in(std::nullopt);
    auto no_business = call(command, args);
    EXPECT_FALSE(no_business.ok) << command;
    EXPECT_EQ(no_business.text, "Pick a business first.") << command;
    EXPECT_EQ(steps(), std::vector<std::string>{}) << command;
  }
  // `kSodaTicket` is a ticket that `hold_save` accepts under a full session, so a count of zero
  // shows that the guards stopped the write.
  EXPECT_EQ(held(), 0);
}

TEST_F(HoldCommands, HoldListTakeRoundTrip) {
  auto saved = call("hold_save", kSodaTicket);
  ASSERT_TRUE(saved.ok) << saved.text;
  // One backup wake, no sync wake and no event. `steps()` reports only what happened since it was
  // last called, so each check here covers just the command before it.
  EXPECT_EQ(steps(), std::vector<std::string>{"then sync 0, backup 1"});
  const auto ticket = nlohmann::json::parse(saved.text);
  const std::string id = ticket["id"].get<std::string>();
  // The id and the time are made by the save, so they are taken from the answer and put into the
  // expected text. Everything else is compared as text, which also fixes the order of the keys and
  // the null customer.
  EXPECT_EQ(saved.text,
            R"({"id":")" + id +
                R"(","label":"Table 4","customer_name":null,)"
                R"("lines":[{"product_id":"SODA","qty":2,"note":"cold"}],"total_minor":3000,)"
                R"("currency":"UGX","created_at":")" +
                ticket["created_at"].get<std::string>() + R"("})");
  // 24 characters is the length of a UTC time with milliseconds, such as 2024-01-31T00:00:00.000Z.
  EXPECT_EQ(ticket["created_at"].get<std::string>().size(), 24u);

  auto listed = call("holds");
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(listed.text, "[" + saved.text + "]");
  EXPECT_EQ(steps(), std::vector<std::string>{});

  auto taken = call("hold_take", nlohmann::json{{"id", id}}.dump());
  ASSERT_TRUE(taken.ok);
  EXPECT_EQ(taken.text, saved.text);
  EXPECT_EQ(steps(), std::vector<std::string>{"then sync 0, backup 1"});
  EXPECT_EQ(call("holds").text, "[]");

  // Taking it again finds nothing, answers null and still wakes the backup.
  auto again = call("hold_take", nlohmann::json{{"id", id}}.dump());
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.text, "null");
  EXPECT_EQ(steps(), std::vector<std::string>{"then sync 0, backup 1"});
  EXPECT_TRUE(shell_.events_named("session").empty());
}

TEST_F(HoldCommands, ARefusalOrABadArgumentStoresNothingAndWakesNothing) {
  // Decoding comes before the ticket's own checks: the cases with a missing label or a numeric
  // customer also have empty lines, yet they answer the argument's error and not "The ticket is
  // empty." In the GONE and 1.5 cases the first line is good and the second is not, so a save line
  // by line would leave something behind. The path `[1].qty` counts from zero and means that
  // second line.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"label":"x","lines":[]})", "The ticket is empty."},
      {R"({"label":"x","lines":[{"product_id":"SODA","qty":1},{"product_id":"GONE","qty":1}]})",
       "GONE isn't in this till's catalog any more. Sync, then try again."},
      {R"({"lines":[]})", "invalid argument `label` of command `hold_save`: missing required key"},
      {R"({"label":"x"})", "invalid argument `lines` of command `hold_save`: missing required key"},
      {R"({"label":"x","customerName":5,"lines":[]})",
       "invalid argument `customerName` of command `hold_save`: invalid type: integer, expected "
       "a string"},
      {R"({"label":"x","lines":[{"product_id":"SODA","qty":1},{"product_id":"SODA","qty":1.5}]})",
       "invalid argument `lines` of command `hold_save`: invalid type: floating point, expected "
       "an integer at `[1].qty`"},
  };
  for (auto [args, text] : cases) {
    auto answer = call("hold_save", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_EQ(answer.text, text) << args;
    EXPECT_EQ(steps(), std::vector<std::string>{}) << args;
  }
  auto no_id = call("hold_take", "{}");
  EXPECT_EQ(no_id.text, "invalid argument `id` of command `hold_take`: missing required key");
  EXPECT_EQ(steps(), std::vector<std::string>{});
  EXPECT_EQ(held(), 0);
}

// An empty label is filled in: from the trimmed customer name if there is one, else with "Held
// ticket".
TEST_F(HoldCommands, AnAbsentCustomerNameCountsAsNull) {
  auto saved = call("hold_save", R"({"label":"","lines":[{"product_id":"BREAD","qty":1}]})");
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(nlohmann::json::parse(saved.text)["label"], "Held ticket");
  auto named = call("hold_save", R"({"label":"","customerName":" Ann ",)"
                                 R"("lines":[{"product_id":"BREAD","qty":1}]})");
  ASSERT_TRUE(named.ok) << named.text;
  EXPECT_EQ(nlohmann::json::parse(named.text)["label"], "Ann");
  EXPECT_EQ(nlohmann::json::parse(named.text)["customer_name"], "Ann");
}

TEST_F(HoldCommands, TicketsOfAnotherBusinessAreNotSeen) {
  auto saved = call("hold_save", kSodaTicket);
  ASSERT_TRUE(saved.ok);
  const std::string id = nlohmann::json::parse(saved.text)["id"].get<std::string>();
  // Only the business changes. User and store stay the same, so what hides the ticket must be its
  // business.
  set_session(state(),
              CurrentSession("http://127.0.0.1:1/v1", User{"user-1", "a@example.com", {}, {}},
                             std::string("token-1"), testing::test_business("B2"), db_));
  EXPECT_EQ(call("holds").text, "[]");
  EXPECT_EQ(call("hold_take", nlohmann::json{{"id", id}}.dump()).text, "null");
  // The null above could also come from a take that deleted the row without answering it; the row
  // still being there rules that out.
  EXPECT_EQ(held(), 1);
}

}  // namespace
}  // namespace qzt
