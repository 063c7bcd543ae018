// The till on a store file that a second connection also writes, as after a
// sign-in of the same user while the old session's jobs still run: another
// till's sale committed while the charge's transaction is open waits for the
// charge, and both sales are recorded with their own numbers; of two takes of
// one held ticket, one on each connection, exactly one gets it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <barrier>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/store.h"
#include "support/db_helpers.h"
#include "support/temp_dir.h"
#include "support/till_catalog.h"
#include "till/charge.h"
#include "till/holds.h"

namespace qzt {
namespace {

using test::kTillBusiness;
using test::kTillNow;

constexpr char kKey[] = "3a5c7e9b1d3f5a7c9e0b2d4f6a8c0e1b3d5f7a9c2e4b6d8f0a1c3e5b7d9f2a4c";
constexpr auto kOtherWait = std::chrono::milliseconds(300);

ChargeRequest soda(int qty) {
  ChargeRequest request;
  request.lines.push_back({"SODA", qty, std::nullopt, std::nullopt});
  request.money_location_id = "CASH";
  return request;
}

// When the first statement that writes inside a transaction of the traced
// connection starts, the other connection charges a sale of its own; the
// traced one goes on once that sale is answered or kOtherWait has passed.
struct CommitInTheWindow {
  Db* other = nullptr;
  bool started = false;
  std::future<std::expected<Sale, TillError>> sale;

  static int on_statement(unsigned type, void* context, void* statement, void*) {
    auto* self = static_cast<CommitInTheWindow*>(context);
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    if (type != SQLITE_TRACE_STMT || self->started) return 0;
    if (sqlite3_get_autocommit(sqlite3_db_handle(stmt)) != 0 || sqlite3_stmt_readonly(stmt)) {
      return 0;
    }
    self->started = true;
    self->sale = std::async(std::launch::async, [other = self->other] {
      return charge_ticket(*other, kTillBusiness, soda(2), kTillNow);
    });
    (void)self->sale.wait_for(kOtherWait);
    return 0;
  }
};

TEST(ChargeBesideASecondConnection, AnotherCommitInTheChargesTransactionWaitsAndBothSalesLand) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  auto till = open_db(path, kKey);
  ASSERT_TRUE(till.has_value()) << db_error_text(till.error());
  test::seed_till_shop(*till);
  auto other = open_db(path, kKey);
  ASSERT_TRUE(other.has_value()) << db_error_text(other.error());

  CommitInTheWindow window;
  window.other = &*other;
  sqlite3_trace_v2(till->handle(), SQLITE_TRACE_STMT, &CommitInTheWindow::on_statement, &window);
  auto sale = charge_ticket(*till, kTillBusiness, soda(3), kTillNow);
  sqlite3_trace_v2(till->handle(), 0, nullptr, nullptr);

  ASSERT_TRUE(window.started) << "the charge wrote nothing inside a transaction";
  auto other_sale = window.sale.get();
  ASSERT_TRUE(sale.has_value()) << till_error_text(sale.error());
  ASSERT_TRUE(other_sale.has_value()) << till_error_text(other_sale.error());
  EXPECT_EQ(sale->provisional_no, "P-0001");
  EXPECT_EQ(other_sale->provisional_no, "P-0002");
  EXPECT_EQ(test::till_written(*till), "2 2 2 RICE=5000,SODA=5");
}

// Both takes start together on their own threads, trial after trial; the one
// that comes second must find the ticket gone, not answer it a second time.
TEST(TakeHoldBesideASecondConnection, OfTwoTakesOfOneTicketTogetherExactlyOneGetsIt) {
  test::TempDir dir;
  const auto path = dir / "store.db";
  auto first = open_db(path, kKey);
  ASSERT_TRUE(first.has_value()) << db_error_text(first.error());
  test::seed_till_shop(*first);
  auto second = open_db(path, kKey);
  ASSERT_TRUE(second.has_value()) << db_error_text(second.error());

  constexpr int kTrials = 300;
  std::vector<std::string> ids;
  for (int trial = 0; trial < kTrials; ++trial) {
    auto held = save_hold(*first, kTillBusiness, "Table", std::nullopt,
                          {{"SODA", 1, std::nullopt, std::nullopt}}, kTillNow);
    ASSERT_TRUE(held.has_value()) << till_error_text(held.error());
    ids.push_back(held->id);
  }

  // Per trial and connection: 1 got the ticket, 0 none, -1 a store failure.
  std::vector<int> got[2] = {std::vector<int>(kTrials), std::vector<int>(kTrials)};
  std::vector<std::string> failures;
  std::mutex failures_mutex;
  std::barrier start(2);
  auto take_each = [&](Db& db, std::vector<int>& outcome) {
    for (int trial = 0; trial < kTrials; ++trial) {
      start.arrive_and_wait();
      auto taken = take_hold(db, kTillBusiness, ids[trial]);
      if (!taken) {
        std::lock_guard lock(failures_mutex);
        failures.push_back(db_error_text(taken.error()));
        outcome[trial] = -1;
      } else {
        outcome[trial] = taken->has_value() ? 1 : 0;
      }
    }
  };
  std::thread other([&] { take_each(*second, got[1]); });
  take_each(*first, got[0]);
  other.join();

  int both = 0;
  int neither = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    if (got[0][trial] == 1 && got[1][trial] == 1) ++both;
    if (got[0][trial] != 1 && got[1][trial] != 1) ++neither;
  }
  EXPECT_EQ(both, 0) << "trials of " << kTrials << " where both takes got the ticket";
  EXPECT_EQ(neither, 0) << "trials of " << kTrials << " where no take got the ticket";
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(test::scalar(*first, "SELECT count(*) FROM held_sales"), 0);
}

}  // namespace
}  // namespace qzt
