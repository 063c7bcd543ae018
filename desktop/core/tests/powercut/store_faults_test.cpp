// A write or a sync of the store that fails with an I/O error or a full
// disk, at each call of a charge and of a sync pass (its marks and its pull)
// in turn: the call answers the store's text, nothing is half-written, and
// once the fault is gone the till charges on from the last answered number.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "db/store.h"
#include "fake_cloud.h"
#include "support/db_helpers.h"
#include "support/power_cut_disk.h"
#include "support/temp_dir.h"
#include "support/till_catalog.h"
#include "sync/run.h"
#include "till/charge.h"
#include "timefmt.h"

namespace qzt {
namespace {

using test::PowerCutDisk;
using test::text_of;

constexpr char kKey[] = "2e4c6a8f0d1b3e5c7a9f1d3b5e7c9a0f2d4b6e8c0a1f3d5b7e9c2a4f6d8b0e1c";
constexpr uint64_t kMostCalls = 400;

struct FaultCase {
  const char* name;
  PowerCutDisk::Fault fault;
  const char* text;  // the answer
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

ChargeRequest soda_ticket() {
  ChargeRequest request;
  request.lines.push_back({"SODA", 1, std::nullopt, std::nullopt});
  request.lines.push_back({"BREAD", 2, std::nullopt, "sliced"});
  request.money_location_id = "CASH";
  return request;
}

// Every pos_sale row with its sale: "ref status receipt" in queue order.
std::string marks(Db& db) {
  return text_of(db,
                 "SELECT coalesce(group_concat(o.status || ' ' || (s.receipt_no IS NOT NULL),"
                 " ', '), '') FROM (SELECT * FROM outbox ORDER BY id) o"
                 " JOIN sales s USING (client_ref) WHERE o.kind = 'pos_sale'");
}

std::string attempts(Db& db) {
  return text_of(db,
                 "SELECT coalesce(group_concat(status || ' ' || attempts, ', '), '') FROM"
                 " (SELECT * FROM outbox WHERE kind = 'pos_sale' ORDER BY id)");
}

std::string mirror(Db& db) {
  return text_of(db,
                 "SELECT group_concat(id || ' ' || price_minor, ', ') FROM"
                 " (SELECT * FROM products ORDER BY id)");
}

class StoreFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  // The till's shop with two queued sales (P-0001, P-0002), kept as the
  // disk's snapshot from which every attempt starts.
  void SetUp() override {
    {
      Db db = open();
      test::seed_till_shop(db);
      for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(charge_ticket(db, "B1", soda_ticket(), now_rfc3339()));
    }
    start_ = disk().snapshot();
  }

  static PowerCutDisk& disk() { return PowerCutDisk::instance(); }

  Db open() {
    auto db = open_db(dir_ / "store.db", kKey);
    EXPECT_TRUE(db.has_value()) << db_error_text(db.error());
    return db ? std::move(*db) : Db();
  }

  // The next charge works and takes the number after `last`.
  void charges_on(Db& db, const char* next) {
    EXPECT_EQ(text_of(db, "PRAGMA integrity_check"), "ok");
    auto sale = charge_ticket(db, "B1", soda_ticket(), now_rfc3339());
    ASSERT_TRUE(sale.has_value()) << till_error_text(sale.error());
    EXPECT_EQ(sale->provisional_no, next);
  }

  test::StoreOnPowerCutDisk on_disk_;
  test::TempDir dir_;
  PowerCutDisk::Snapshot start_;
};

TEST_P(StoreFaults, AChargeFailsWholeAndTheNextOneNumbersOn) {
  bool failed_once = false;
  for (uint64_t call = 1;; ++call) {
    SCOPED_TRACE("failing call " + std::to_string(call));
    ASSERT_LT(call, kMostCalls);
    disk().restore(start_);
    Db db = open();
    const std::string before = test::till_written(db);
    disk().arm_fault(call, GetParam().fault);
    auto sale = charge_ticket(db, "B1", soda_ticket(), now_rfc3339());
    const bool hit = disk().fault_hit();
    disk().disarm_fault();
    if (!hit) {
      ASSERT_TRUE(sale.has_value()) << till_error_text(sale.error());
      break;
    }
    if (sale) {
      // A call after the commit that SQLite can do without (a checkpoint's).
      EXPECT_EQ(sale->provisional_no, "P-0003");
      EXPECT_EQ(test::till_written(db), "3 3 3 RICE=5000,SODA=7");
      charges_on(db, "P-0004");
    } else {
      failed_once = true;
      EXPECT_EQ(till_error_text(sale.error()), GetParam().text);
      EXPECT_EQ(test::till_written(db), before);
      charges_on(db, "P-0003");
    }
  }
  EXPECT_TRUE(failed_once);
}

TEST_P(StoreFaults, ASyncPassKeepsEachMarkAndThePullWholeOrNotAtAll) {
  fake::FakeCloud cloud;
  cloud.set_products({
      {{"id", "BREAD"}, {"name", "Bread"}, {"price_minor", 4100}, {"currency", "UGX"}},
      {{"id", "JUICE"}, {"name", "Juice"}, {"price_minor", 2500}, {"currency", "UGX"}},
      {{"id", "SODA"},
       {"name", "Soda"},
       {"price_minor", 1600},
       {"currency", "UGX"},
       {"track_stock", true},
       {"available_qty", 100}},
  });
  cloud.set_locations({{{"id", "CASH"}, {"type", "cash"}, {"label", "Cash"}, {"currency", "UGX"}}});
  const auto client = api::new_api_client(
      cloud.base_url(), cloud.issue_token(),
      api::Timeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(5000)});
  const std::string old_mirror = "BREAD 4000, CHEESE 999, DEP -500, RICE 5000, SODA 1500";
  const std::string new_mirror = "BREAD 4100, JUICE 2500, SODA 1600";
  bool failed_once = false;
  for (uint64_t call = 1;; ++call) {
    SCOPED_TRACE("failing call " + std::to_string(call));
    ASSERT_LT(call, kMostCalls);
    disk().restore(start_);
    SharedDb db(open());
    disk().arm_fault(call, GetParam().fault);
    const SyncRunResult run = run_sync(db, client, "B1");
    const bool hit = disk().fault_hit();
    disk().disarm_fault();
    if (!hit) {
      EXPECT_EQ(run.report.error, std::nullopt);
      break;
    }
    {
      auto locked = db.lock();  // held while the store is read
      Db& store = *locked;
      // A store failure is the pass's error; the closing writes' own may pass unsaid.
      if (run.report.error) {
        failed_once = true;
        EXPECT_EQ(*run.report.error, GetParam().text);
      }
      const std::string marked = marks(store);
      EXPECT_TRUE(marked == "queued 0, queued 0" || marked == "synced 1, queued 0" ||
                  marked == "synced 1, synced 1")
          << marked;
      // A row's attempt is counted with its outcome or not at all.
      const std::string counted = attempts(store);
      EXPECT_TRUE(counted == "queued 0, queued 0" || counted == "synced 1, queued 0" ||
                  counted == "synced 1, synced 1")
          << counted;
      const std::string products = mirror(store);
      EXPECT_TRUE(products == old_mirror || products == new_mirror) << products;
    }
    // Once the fault is gone the pass finishes the work.
    const SyncRunResult again = run_sync(db, client, "B1");
    EXPECT_EQ(again.report.error, std::nullopt);
    auto locked = db.lock();  // held while the store is read
    Db& store = *locked;
    EXPECT_EQ(marks(store), "synced 1, synced 1");
    EXPECT_EQ(mirror(store), new_mirror);
    charges_on(store, "P-0003");
  }
  EXPECT_TRUE(failed_once);
  // Each sale was booked once, however often it was sent.
  EXPECT_EQ(cloud.bookings_at("/pos/sales").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Faults, StoreFaults,
                         ::testing::Values(FaultCase{"IoError", PowerCutDisk::Fault::IoError,
                                                     "local database: disk I/O error"},
                                           FaultCase{"DiskFull", PowerCutDisk::Fault::DiskFull,
                                                     "local database: database or disk is full"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qzt
