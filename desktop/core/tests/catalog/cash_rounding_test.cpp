// The cash rounding step kept from the till workspace, on a set clock.
#include "catalog/cash_rounding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "clock.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "fake_cloud.h"
#include "support/fake_clock.h"
#include "support/migrated_store.h"

namespace qzt {
namespace {

using fake::FakeCloud;
using fake::Reply;
using nlohmann::json;

// Runs the refresh of the cash rounding step against a fake cloud and a fake process clock, then
// looks at two meta keys and the number of workspace requests. A refresh asks the cloud only when
// the stored check time is due, and a usable answer writes both the step and the new time. Tests
// therefore set the stored time and the clock before each refresh, and store the step "7" where
// they must tell an untouched value from a written one.
constexpr uint64_t kNow = 1'772'000'000;  // 2026-02-25

class CashRounding : public ::testing::Test {
 protected:
  // The workspace answers with a step of 50 unless a test puts another answer in its place.
  CashRounding() : db_(test::migrated_memory_db()), clock_(at(kNow)), scoped_(clock_) {
    cloud_.set_workspace({{"cash_rounding_minor", 50}});
  }

  static Clock::WallTime at(int64_t unix_seconds) {
    return Clock::WallTime(std::chrono::seconds(unix_seconds));
  }

  void refresh() { refresh_cash_rounding(db_, api::new_api_client(cloud_.base_url(), token_)); }

  // The outer result tells whether the read worked, the inner optional whether the key has a
  // value. A failed read fails the test and then looks like a missing value.
  std::optional<std::string> meta(std::string_view key) {
    auto value = meta_get(*db_.lock(), key);
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }
  void set_meta(std::string_view key, std::optional<std::string_view> value) {
    ASSERT_TRUE(meta_set(*db_.lock(), key, value).has_value());
  }
  // Compares the full target with its /v1 prefix, whereas routes are set by "/pos/workspace"
  // alone.
  size_t workspace_requests() {
    size_t n = 0;
    for (const auto& r : cloud_.requests()) n += r.target == "/v1/pos/workspace";
    return n;
  }

  // Declaration order matters: scoped_ is built from clock_, and token_ is issued by cloud_, so
  // each must follow the member it uses.
  SharedDb db_;
  FakeClock clock_;
  ScopedProcessClock scoped_;
  FakeCloud cloud_;
  std::string token_ = cloud_.issue_token();
};

// The age limit includes 600 itself. A stored text that is no unsigned 64-bit number makes the
// check due; a leading plus sign is accepted, a space is not. A time ahead of now counts as age 0,
// since plain unsigned subtraction would wrap to a huge age and ask.
TEST_F(CashRounding, ChecksWhenTheLastCheckIs600SecondsOldOrNeverHappened) {
  const std::string now = std::to_string(kNow);
  struct Case {
    const char* what;
    std::optional<std::string> checked;
    bool asks;
  } cases[] = {
      {"never checked", std::nullopt, true},
      {"checked 599 s ago", std::to_string(kNow - 599), false},
      {"checked 600 s ago", std::to_string(kNow - 600), true},
      {"checked this second", now, false},
      {"with a plus sign, 600 s ago", "+" + std::to_string(kNow - 600), true},
      {"with a plus sign, 1 s ago", "+" + std::to_string(kNow - 1), false},
      {"not a number", "yesterday", true},
      {"negative", "-5", true},
      {"spaces around it", " " + std::to_string(kNow - 1), true},
      {"a fraction", std::to_string(kNow - 1) + ".0", true},
      {"past 64 bits", "18446744073709551616", true},
      {"empty", "", true},
      {"set back: 100 s ahead of now", std::to_string(kNow + 100), false},
      {"the largest number", "18446744073709551615", false},
  };
  for (const auto& c : cases) {
    set_meta(meta_key::kCashRoundingChecked, c.checked);
    set_meta(meta_key::kCashRoundingMinor, "7");
    // Requests add up over the cases, so the count starts afresh for each.
    cloud_.clear_requests();
    refresh();
    EXPECT_EQ(workspace_requests(), c.asks ? 1u : 0u) << c.what;
    if (c.asks) {
      EXPECT_EQ(meta(meta_key::kCashRoundingMinor), "50") << c.what;
      EXPECT_EQ(meta(meta_key::kCashRoundingChecked), now) << c.what;
    } else {
      EXPECT_EQ(meta(meta_key::kCashRoundingMinor), "7") << c.what;
      EXPECT_EQ(meta(meta_key::kCashRoundingChecked), c.checked) << c.what;
    }
  }
}

TEST_F(CashRounding, AClockSetBackWaitsUntil600SecondsAfterTheStoredTime) {
  set_meta(meta_key::kCashRoundingChecked, std::to_string(kNow + 1000));
  // The ages are 0 (the stored time is ahead), 0 and 599 seconds; kNow + 1600 below is the first
  // moment that reaches 600.
  for (uint64_t now : {kNow, kNow + 1000, kNow + 1599}) {
    clock_.set(at(static_cast<int64_t>(now)));
    refresh();
  }
  EXPECT_EQ(workspace_requests(), 0u);
  clock_.set(at(kNow + 1600));
  refresh();
  EXPECT_EQ(workspace_requests(), 1u);
  EXPECT_EQ(meta(meta_key::kCashRoundingChecked), std::to_string(kNow + 1600));
  // Fresh again: the next run inside 600 s asks nothing.
  clock_.advance(std::chrono::seconds(599));
  refresh();
  EXPECT_EQ(workspace_requests(), 1u);
}

// A JSON integer that fits in signed 64 bits is stored, a negative one included.
// 9223372036854775808 is one too large, and 50.0 and 5e1 are parsed as floating point, so they
// give 0.
TEST_F(CashRounding, StoresOnlyAnIntegerStepElseZero) {
  struct Case {
    const char* answer;
    const char* stored;
  } cases[] = {
      {R"({"cash_rounding_minor":50})", "50"},
      {R"({"cash_rounding_minor":-5})", "-5"},
      {R"({"cash_rounding_minor":0})", "0"},
      {R"({"cash_rounding_minor":9223372036854775807})", "9223372036854775807"},
      {R"({"cash_rounding_minor":9223372036854775808})", "0"},
      {R"({"cash_rounding_minor":50.0})", "0"},
      {R"({"cash_rounding_minor":5e1})", "0"},
      {R"({"cash_rounding_minor":"50"})", "0"},
      {R"({"cash_rounding_minor":null})", "0"},
      {R"({"rounding":100})", "0"},
      {R"([50])", "0"},
      {"null", "0"},
  };
  for (const auto& c : cases) {
    // Removes the time the previous case stored; without this the check would not be due.
    set_meta(meta_key::kCashRoundingChecked, std::nullopt);
    set_meta(meta_key::kCashRoundingMinor, "7");
    cloud_.answer("GET", "/pos/workspace", Reply::text(200, c.answer, "application/json"));
    refresh();
    EXPECT_EQ(meta(meta_key::kCashRoundingMinor), c.stored) << c.answer;
    // An answer without a usable step still counts as a check, so the 0 stays until the next one
    // is due.
    EXPECT_EQ(meta(meta_key::kCashRoundingChecked), std::to_string(kNow)) << c.answer;
  }
}

TEST_F(CashRounding, AFailedRequestLeavesBothKeysAndTheNextRunTriesAgain) {
  // The last one arrives with status 200 but cannot be parsed, so it counts as a failure, unlike
  // the valid JSON null above.
  const Reply failures[] = {
      Reply::json(500, {{"detail", "down"}}),
      Reply::json(401, {{"detail", "expired"}}),
      Reply::closed(),
      Reply::text(200, "{not json", "application/json"),
  };
  for (const auto& failure : failures) {
    // 900 seconds old, so the check is due, and it stays due because a failure does not move the
    // time.
    set_meta(meta_key::kCashRoundingChecked, std::to_string(kNow - 900));
    set_meta(meta_key::kCashRoundingMinor, "7");
    cloud_.answer("GET", "/pos/workspace", failure);
    refresh();
    EXPECT_EQ(meta(meta_key::kCashRoundingMinor), "7");
    EXPECT_EQ(meta(meta_key::kCashRoundingChecked), std::to_string(kNow - 900));
  }
  // Drops the failing route so that the fixture's workspace with step 50 answers again.
  cloud_.reset_routes();
  cloud_.clear_requests();
  refresh();
  EXPECT_EQ(workspace_requests(), 1u);
  EXPECT_EQ(meta(meta_key::kCashRoundingMinor), "50");
}

TEST_F(CashRounding, AClockBefore1970CountsAsSecondZero) {
  // A missing check time also counts as 0, so the age is 0 here; at kNow the same missing key is
  // long overdue.
  clock_.set(at(-5000));
  refresh();
  EXPECT_EQ(workspace_requests(), 0u) << "0 - 0 is not 600 s";
  set_meta(meta_key::kCashRoundingChecked, "0");
  refresh();
  EXPECT_EQ(workspace_requests(), 0u);
  // 600 - 0 reaches the limit exactly.
  clock_.set(at(600));
  refresh();
  EXPECT_EQ(meta(meta_key::kCashRoundingChecked), "600");
}

TEST_F(CashRounding, AStoreThatCannotBeReadMakesTheCheckDue) {
  set_meta(meta_key::kCashRoundingChecked, std::to_string(kNow));
  // A blob in place of text makes reading the key fail. The stored time was this very second, so
  // only that failure can explain the request below.
  ASSERT_TRUE(db_.lock()
                  ->exec("UPDATE meta SET value = x'00' WHERE key = 'cash_rounding_checked'")
                  .has_value());
  refresh();
  EXPECT_EQ(workspace_requests(), 1u);
  // The refresh replaced the blob with a readable time, so the next check follows the usual rule.
  EXPECT_EQ(meta(meta_key::kCashRoundingChecked), std::to_string(kNow));
}

}  // namespace
}  // namespace qzt
