// Signing the same user out and in again while the till charges, against the
// fake cloud server: each sign-in opens a new connection to the user's store
// file, and the sync pass it wakes writes there, while a charge that began
// under the old session still writes on the old one. A charge then either
// lands or is refused as signed out; the store never answers that it is
// locked, and no provisional number is drawn twice.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/command.h"
#include "fake_cloud.h"
#include "support/db_helpers.h"
#include "support/session_fixture.h"

namespace qzt {
namespace {

using fake::FakeCloud;
using Clock = std::chrono::steady_clock;

constexpr char kBread[] =
    R"({"request":{"lines":[{"product_id":"BREAD","qty":1}],"money_location_id":"CASH"}})";
constexpr int kCycles = 12;
// How long the charge caught by a sign-out stays between its read of the
// counter and its write: longer than a sign-out, a sign-in and a sync pass.
constexpr auto kParked = std::chrono::milliseconds(60);

// A slow charge on demand: once armed, the next statement that writes inside
// a transaction on a traced connection (a charge's counter, right after its
// read) waits kParked before it runs.
struct SlowWrite {
  std::atomic<bool> armed{false};
  std::atomic<bool> parked{false};
  std::atomic<bool> resumed{false};

  static int on_statement(unsigned type, void* context, void* statement, void*) {
    auto* self = static_cast<SlowWrite*>(context);
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    if (type != SQLITE_TRACE_STMT || !self->armed.load()) return 0;
    if (sqlite3_get_autocommit(sqlite3_db_handle(stmt)) != 0 || sqlite3_stmt_readonly(stmt)) {
      return 0;
    }
    if (!self->armed.exchange(false)) return 0;
    self->parked = true;
    std::this_thread::sleep_for(kParked);
    self->resumed = true;
    return 0;
  }
};

// Outlives every connection that traces into it.
SlowWrite& slow_write() {
  static SlowWrite instance;
  return instance;
}

// What one till's charges were answered.
struct Tally {
  std::vector<std::string> numbers;  // of the charged sales
  int signed_out = 0;
  std::vector<std::string> other_failures;
};

class SignInAgain : public testing::SessionFixture, public ::testing::WithParamInterface<int> {
 protected:
  // Bread and a cash account in the cloud's catalog, which a sync pass
  // brings into the store's mirror.
  SignInAgain() {
    cloud_.set_products(
        {{{"id", "BREAD"}, {"name", "Bread"}, {"price_minor", 4000}, {"currency", "UGX"}}});
    cloud_.set_locations(
        {{{"id", "CASH"}, {"type", "cash"}, {"label", "Cash"}, {"currency", "UGX"}}});
  }

  // The sign-in command; the store connection it opened is traced.
  void sign_in() {
    const nlohmann::json args = {{"email", FakeCloud::kEmail},
                                 {"password", FakeCloud::kPassword},
                                 {"serverUrl", cloud_.base_url()}};
    auto answer = call("sign_in", args.dump());
    ASSERT_TRUE(answer.ok) << answer.text;
    auto session = current_session(state());
    ASSERT_TRUE(session.has_value());
    sqlite3_trace_v2(session->db.lock()->handle(), SQLITE_TRACE_STMT, &SlowWrite::on_statement,
                     &slow_write());
  }

  void sign_out() {
    auto answer = call("sign_out");
    ASSERT_TRUE(answer.ok) << answer.text;
  }

  // The pass the sign-in woke: it sends the queued sales and marks them.
  void sync() {
    auto answer = call("sync_now");
    ASSERT_TRUE(answer.ok) << answer.text;
  }

  // One till: charges one ticket after the other while `budget` lasts, until
  // `stop`. The budget keeps the queue short enough for a sync pass to end.
  static void charge_until(SignInAgain* self, const std::atomic<bool>* stop,
                           std::atomic<int>* budget, Tally* tally) {
    while (!stop->load()) {
      int left = budget->load();
      while (left > 0 && !budget->compare_exchange_weak(left, left - 1)) {
      }
      if (left <= 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        continue;
      }
      auto answer = self->call("charge", kBread);
      if (answer.ok) {
        tally->numbers.push_back(
            nlohmann::json::parse(answer.text)["provisional_no"].get<std::string>());
      } else if (answer.text == kSignedOutText) {
        ++tally->signed_out;
      } else {
        tally->other_failures.push_back(answer.text);
      }
    }
  }

  // Waits up to 2 s for `done`.
  static bool wait_for(const std::atomic<bool>& done) {
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (!done.load() && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return done.load();
  }

  FakeCloud cloud_;
};

TEST_P(SignInAgain, EveryChargeLandsOrIsRefusedAsSignedOut) {
  const int tills = GetParam();
  sign_in();
  sync();

  std::atomic<bool> stop{false};
  std::atomic<int> budget{0};
  std::vector<Tally> tallies(static_cast<size_t>(tills));
  std::vector<std::thread> threads;
  for (Tally& tally : tallies) threads.emplace_back(charge_until, this, &stop, &budget, &tally);
  int caught = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    // Signed out and in, and synced, while a charge of the old session is in
    // its transaction.
    slow_write().parked = false;
    slow_write().resumed = false;
    slow_write().armed = true;
    budget += 3 * tills;
    if (wait_for(slow_write().parked)) ++caught;
    slow_write().armed = false;
    sign_out();
    sign_in();
    sync();
    (void)wait_for(slow_write().resumed);
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();

  std::vector<std::string> failures;
  std::set<std::string> numbers;
  size_t charged = 0;
  for (const Tally& tally : tallies) {
    failures.insert(failures.end(), tally.other_failures.begin(), tally.other_failures.end());
    numbers.insert(tally.numbers.begin(), tally.numbers.end());
    charged += tally.numbers.size();
  }
  EXPECT_EQ(caught, kCycles) << "cycles without a charge in its transaction";
  EXPECT_EQ(failures.size(), 0u) << "first: " << (failures.empty() ? "" : failures.front());
  EXPECT_EQ(numbers.size(), charged) << "a provisional number was drawn twice";
  auto session = current_session(state());
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(test::scalar(*session->db.lock(), "SELECT count(*) FROM sales"),
            static_cast<int64_t>(charged));
}

INSTANTIATE_TEST_SUITE_P(Tills, SignInAgain, ::testing::Values(1, 2), [](const auto& param_info) {
  return std::to_string(param_info.param) + (param_info.param == 1 ? "Till" : "Tills");
});

}  // namespace
}  // namespace qzt
