// The till's lists and the sync log come in the order the till recorded
// things, not by the wall clock: after many sales at the right time, a sale
// charged with the clock an hour back and one with the clock reset to 2000
// are the newest sale, the newest pending money and the newest sent writes,
// and the queue's oldest row is still the one queued first.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "clock.h"
#include "support/fake_clock.h"
#include "sync/sync_fixture.h"

namespace qzt {
namespace {

using namespace std::chrono_literals;

constexpr char kCharge[] =
    R"({"request":{"lines":[{"product_id":"p1","qty":1}],"money_location_id":"m1"}})";

const Clock::WallTime kMidday{std::chrono::seconds(1717156800)};   // 2024-05-31T12:00:00Z
const Clock::WallTime kYear2000{std::chrono::seconds(946684800)};  // 2000-01-01T00:00:00Z

class RecordingOrder : public testing::SyncFixture {
 protected:
  RecordingOrder() {
    cloud_.set_products(
        {{{"id", "p1"}, {"name", "Sugar"}, {"price_minor", 5000}, {"currency", "UGX"}}});
    cloud_.set_locations(
        {{{"id", "m1"}, {"type", "cash"}, {"label", "Cash"}, {"currency", "UGX"}}});
  }

  nlohmann::json answer(std::string_view command, std::string_view args = "{}") {
    auto reply = call(command, args);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.text;
    return reply.ok ? nlohmann::json::parse(reply.text) : nlohmann::json();
  }
  std::string charge() { return answer("charge", kCharge).value("client_ref", ""); }
  void hold(const std::string& label) {
    const nlohmann::json args = {
        {"label", label}, {"lines", nlohmann::json::array({{{"product_id", "p1"}, {"qty", 1}}})}};
    answer("hold_save", args.dump());
  }

  // The first `count` values of `key` in a JSON array.
  static std::vector<std::string> first(const nlohmann::json& list, std::string_view key,
                                        std::size_t count) {
    std::vector<std::string> out;
    for (const auto& item : list) {
      if (out.size() == count) break;
      out.push_back(item.value(std::string(key), ""));
    }
    return out;
  }
  static bool holds_ref(const nlohmann::json& list, const std::string& ref) {
    for (const auto& item : list) {
      if (item.value("client_ref", "") == ref) return true;
    }
    return false;
  }

  FakeClock clock_{kMidday};
  ScopedProcessClock scoped_clock_{clock_};
};

TEST_F(RecordingOrder, ASaleChargedWithTheClockSetBackIsStillTheNewest) {
  ASSERT_EQ(answer("sync_now").value("pulled", false), true);
  for (int i = 0; i < 205; ++i) {
    clock_.advance(1s);
    ASSERT_FALSE(charge().empty());
  }
  ASSERT_EQ(answer("sync_now")["push"]["pushed"], 205);

  // Offline, three more at the right time, then the clock goes back.
  cloud_.set_offline(true);
  std::vector<std::string> right_time;
  for (int i = 0; i < 3; ++i) {
    clock_.advance(1s);
    right_time.push_back(charge());
    if (i == 0) hold("on time");
  }
  clock_.set(clock_.now() - 1h);
  const std::string hour_back = charge();
  hold("an hour back");
  clock_.set(kYear2000);
  const std::string year_2000 = charge();

  using Refs = std::vector<std::string>;
  const Refs newest = {year_2000, hour_back, right_time[2], right_time[1], right_time[0]};
  EXPECT_EQ(first(answer("recent_sales"), "client_ref", 5), newest);
  EXPECT_EQ(first(answer("pending_money"), "client_ref", 5), newest);

  // Since today: the sale an hour back leads; the one stamped 2000 is before
  // the day and stays out.
  const auto today = answer("recent_sales", R"({"since":"2024-05-31"})");
  EXPECT_EQ(today.size(), 200u);
  EXPECT_EQ(first(today, "client_ref", 4), Refs(newest.begin() + 1, newest.end()));
  EXPECT_FALSE(holds_ref(today, year_2000));

  const auto queue = answer("session")["queue"];
  EXPECT_EQ(queue["queued"], 5);
  EXPECT_EQ(queue["failed"], 0);
  // The row queued first, not the smallest time stamp (2000).
  EXPECT_EQ(queue["oldest_queued_at"],
            answer("sale", R"({"clientRef":")" + right_time[0] + R"("})")["created_at"]);

  EXPECT_EQ(first(answer("holds"), "label", 2), (Refs{"on time", "an hour back"}));

  // Sent with the clock at 2000, they are still the newest writes sent.
  cloud_.set_offline(false);
  ASSERT_EQ(answer("sync_now")["push"]["pushed"], 5);
  EXPECT_EQ(first(answer("sync_log")["sent"], "client_ref", 5), newest);
  EXPECT_EQ(answer("session")["queue"]["oldest_queued_at"], nullptr);
}

}  // namespace
}  // namespace qzt
