// The till's commands through the dispatcher: guards, argument decoding,
// answers, and what follows a charge (wakes and the event) or a refusal
// (nothing).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/meta.h"
#include "support/db_helpers.h"
#include "support/log_capture.h"
#include "support/till_session.h"

namespace qzt {
namespace {

using test::scalar;
using test::text_of;

// Three Soda at 1500 each come to 4500, so the 5000 handed over leaves 500 change. The optional
// fields of the request are left out.
constexpr char kSoda[] =
    R"({"request":{"lines":[{"product_id":"SODA","qty":3}],"money_location_id":"CASH",)"
    R"("tendered_minor":5000}})";

class TillCommands : public testing::TillSessionFixture {
 protected:
  // Gives outbox rows, sales rows and the Soda stock in one text, so "0 0 10" means that nothing
  // was queued, nothing sold and all ten are still there. The tests compare it after a refusal to
  // show that no part of a charge stayed behind.
  std::string written() {
    return text_of(*db_.lock(),
                   "SELECT (SELECT count(*) FROM outbox) || ' ' || (SELECT count(*) FROM sales)"
                   " || ' ' || (SELECT available_qty FROM products WHERE id = 'SODA')");
  }
};

TEST_F(TillCommands, ChargeAnswersTheSaleThenWakesSyncAndBackupAndSendsTheEvent) {
  auto answer = call("charge", kSoda);
  ASSERT_TRUE(answer.ok) << answer.text;
  const auto sale = nlohmann::json::parse(answer.text);
  const std::string ref = sale["client_ref"].get<std::string>();
  // Four characters of prefix leave 36 for the part that differs from sale to sale.
  ASSERT_TRUE(ref.starts_with("dsk-") && ref.size() == 40) << ref;
  const std::string created_at = sale["created_at"].get<std::string>();
  // The answer is compared as text, not as parsed JSON, so the order of the keys and the explicit
  // nulls are fixed too. Only the reference and the time stamp are spliced in, as they change with
  // each run.
  EXPECT_EQ(answer.text,
            R"({"client_ref":")" + ref +
                R"(","provisional_no":"P-0001","receipt_no":null,"status":"queued",)"
                R"("error":null,"money_location_id":"CASH","money_location_label":"Cash",)"
                R"("customer_name":null,"currency":"UGX","total_minor":4500,)"
                R"("tendered_minor":5000,"change_minor":500,"lines":[{"product_id":"SODA",)"
                R"("name":"Soda","qty":3,"unit_price_minor":1500,"line_total_minor":4500,)"
                R"("original_unit_price_minor":null,"note":null,"unit":null,"unit_scale":null}],)"
                R"("fiscal":null,"created_at":")" +
                created_at +
                R"(","transaction_id":null,"returned_at":null,"return_reason":null,)"
                R"("rounding_minor":0})");
  // The entry carries the wake counts as they stood when the event went out, so this one line also
  // proves that sync and backup were woken before the event and once each.
  EXPECT_EQ(steps(), std::vector<std::string>{"event session after sync 1, backup 1"});
  // The time stamp is the one of the rows, in the one form; the event counts the sale.
  auto held = db_.lock();
  // `held` keeps the database locked until the end of the test, and `db` is valid only as long as
  // it does.
  Db& db = *held;
  EXPECT_EQ(text_of(db, "SELECT created_at FROM sales"), created_at);
  EXPECT_EQ(text_of(db, "SELECT created_at FROM outbox"), created_at);
  // 24 characters ending in Z is a UTC time with milliseconds, such as 2024-05-01T10:00:00.000Z.
  EXPECT_EQ(created_at.size(), 24u);
  EXPECT_TRUE(created_at.ends_with("Z"));
  auto status = nlohmann::json::parse(shell_.events_named("session").back().payload_json);
  EXPECT_EQ(status["queue"]["queued"], 1);
  EXPECT_EQ(status["queue"]["oldest_queued_at"], created_at);
}

// Printer settings the charge cannot use leave its receipt copy without a
// header and footer, never fail the sale, and are logged once however many
// sales read them.
TEST_F(TillCommands, SettingsThatCannotBeUsedAreLoggedOnceAndTheSaleCharged) {
  // The port is the text "9100" where a number is expected. That one wrong field makes the whole
  // setting unusable, so the good header "Corner" is not used either.
  ASSERT_TRUE(meta_set(*db_.lock(), "device:printer",
                       R"({"header":"Corner","target":{"kind":"network","port":"9100"}})")
                  .has_value());
  test::LogCapture log;
  // Two charges of 3 fit in the stock of 10, so the second one reads the settings again instead of
  // being refused.
  for (int i = 0; i < 2; ++i) {
    auto answer = call("charge", kSoda);
    ASSERT_TRUE(answer.ok) << answer.text;
  }
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "warning qzt_desktop_lib: the printer settings `device:printer` can't be used, so "
                "receipts are shown in the print window without their header and footer: invalid "
                "type: string, expected an integer from 0 to 65535 at `target.port`"});
}

TEST_F(TillCommands, ARefusalIsTheTillsSentenceAndWakesNothing) {
  // These requests decode well and are refused by the till's own rules. The last one uses the
  // array form, where fields go by position: its closing 1 is the amount handed over, against a
  // price of 1500.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"request":{"lines":[],"money_location_id":"CASH"}})", "The ticket is empty."},
      {R"({"request":{"lines":[{"product_id":"SODA","qty":11}],"money_location_id":"CASH"}})",
       "Only 10 Soda left, and the ticket has 11."},
      {R"({"request":[[{"product_id":"SODA","qty":1}],"CASH",null,null,1]})",
       "The customer handed over less than the total."},
  };
  for (auto [args, text] : cases) {
    auto answer = call("charge", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_EQ(answer.text, text);
    EXPECT_EQ(steps(), std::vector<std::string>{}) << args;
  }
  // Checked once after the loop, since any row or stock change left by one of the cases would
  // still show here.
  EXPECT_EQ(written(), "0 0 10");
}

TEST_F(TillCommands, AMalformedRequestIsRefusedBeforeTheJob) {
  // Each text names the argument and, for a nested value, the path to it. An explicit null is not
  // the same as a key left out: `on_account` may be absent but not null. In the out-of-range case
  // the first line is good, so the path has to say `lines[1]`; its quantity of 10^20 does not fit
  // in 64 bits.
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "invalid argument `request` of command `charge`: missing required key"},
      {R"({"request":null})",
       "invalid argument `request` of command `charge`: invalid type: null, expected struct "
       "ChargeRequest"},
      {R"({"request":{"lines":[],"money_location_id":"CASH","on_account":null}})",
       "invalid argument `request` of command `charge`: invalid type: null, expected a boolean "
       "at `on_account`"},
      {R"({"request":[[]]})",
       "invalid argument `request` of command `charge`: invalid length 1, expected struct "
       "ChargeRequest with 8 elements"},
      {R"({"request":{"lines":[{"product_id":"SODA","qty":"3"}],"money_location_id":"CASH"}})",
       "invalid argument `request` of command `charge`: invalid type: string, expected an integer "
       "at `lines[0].qty`"},
      {R"({"request":{"lines":[{"product_id":"SODA","qty":1},{"product_id":"SODA","qty":)"
       R"(100000000000000000000}],"money_location_id":"CASH"}})",
       "invalid argument `request` of command `charge`: invalid value: integer out of range, "
       "expected an integer at `lines[1].qty`"},
      {R"({"request":{"lines":[{"product_id":"SODA","qty":1}],"money_location_id":"CASH",)"
       R"("payments":[{"money_location_id":"CASH","amount_minor":5},{"amount_minor":5}]}})",
       "invalid argument `request` of command `charge`: missing field `money_location_id` at "
       "`payments[1]`"},
  };
  for (auto [args, text] : cases) {
    auto answer = call("charge", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_EQ(answer.text, text) << args;
    EXPECT_EQ(steps(), std::vector<std::string>{}) << args;
  }
  EXPECT_EQ(written(), "0 0 10");
}

TEST_F(TillCommands, ChargeNeedsASessionAndABusinessCashRoundingOnlyASession) {
  set_session(state(), std::nullopt);
  // The name is turned into a std::string because == on two char pointers would compare addresses,
  // not text.
  for (const char* command : {"charge", "cash_rounding"}) {
    auto answer = call(command, std::string(command) == "charge" ? kSoda : "{}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "You're signed out.") << command;
  }
  // Signed in, but with no business chosen. The 50 answered below is already in the store: this
  // test sets no step, and an absent one would read as 0.
  sign_in(std::nullopt);
  auto charged = call("charge", kSoda);
  EXPECT_FALSE(charged.ok);
  EXPECT_EQ(charged.text, "Pick a business first.");
  auto step = call("cash_rounding");
  EXPECT_TRUE(step.ok) << step.text;
  EXPECT_EQ(step.text, "50");
  EXPECT_EQ(steps(), std::vector<std::string>{});
}

TEST_F(TillCommands, AStoreFailureIsAnsweredAsTheStoresText) {
  // The trigger makes the insert into `sales` fail inside the charge, so whatever the charge wrote
  // before it has to be undone as well.
  ASSERT_TRUE(db_.lock()
                  ->exec("CREATE TRIGGER fail BEFORE INSERT ON sales"
                         " BEGIN SELECT RAISE(ABORT, 'disk on fire'); END")
                  .has_value());
  auto answer = call("charge", kSoda);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "local database: disk on fire");
  EXPECT_EQ(steps(), std::vector<std::string>{});
  EXPECT_EQ(written(), "0 0 10");
  // The counter for provisional numbers is rolled back too, so a failed charge uses up no number.
  EXPECT_EQ(scalar(*db_.lock(), "SELECT count(*) FROM meta WHERE key LIKE 'provisional_seq:%'"), 0);
}

TEST_F(TillCommands, CashRoundingReadsTheStepAsTheChargeDoes) {
  // The whole text must be a signed 64-bit integer, or the step is 0. A leading plus is accepted,
  // but a space on either side is not. 9223372036854775807 is the largest value that fits; one
  // more gives 0 and is not cut down to the limit. A negative step is passed on unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "0"},
      {"50", "50"},
      {"+50", "50"},
      {" 50", "0"},
      {"50 ", "0"},
      {"1", "1"},
      {"0", "0"},
      {"-7", "-7"},
      {"abc", "0"},
      {"", "0"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "0"},
  };
  for (auto [stored, expected] : cases) {
    {
      // The inner block gives the lock back before the command runs, as the command reads the same
      // database.
      auto held = db_.lock();
      Db& db = *held;
      // Removes the row of the case before, so that the null case really finds none.
      ASSERT_TRUE(db.exec("DELETE FROM meta WHERE key = 'cash_rounding_minor'").has_value());
      if (stored) {
        ASSERT_TRUE(db.exec((std::string("INSERT INTO meta VALUES ('cash_rounding_minor', '") +
                             stored + "')")
                                .c_str())
                        .has_value());
      }
    }
    auto answer = call("cash_rounding");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, expected) << (stored ? stored : "(absent)");
  }
  // The blob holds the bytes of the text "50". Unlike text that is no number, a value of the wrong
  // column type is an error and not a step of 0. The row updated is the one the last case left.
  ASSERT_TRUE(db_.lock()
                  ->exec("UPDATE meta SET value = x'3530' WHERE key = 'cash_rounding_minor'")
                  .has_value());
  auto failed = call("cash_rounding");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "local database: Invalid column type Blob at index: 0, name: value");
  EXPECT_EQ(steps(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qzt
