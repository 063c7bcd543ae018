// The charge command on a store whose disk fails one write or sync with an
// I/O error or a full disk, at each call of the charge in turn: the command
// answers the store's text and sends nothing after it, the store keeps
// nothing of the sale, and the next charge numbers on; also when the
// program ends right after the answer and starts again. And on a disk that
// fails from that call on: the next start holds the sale exactly when the
// charge answered it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "db/refused_writes.h"
#include "db/store.h"
#include "support/app_fixture.h"
#include "support/command_steps.h"
#include "support/power_cut_disk.h"
#include "support/till_catalog.h"

namespace qzt {
namespace {

using test::PowerCutDisk;

constexpr char kKey[] = "6b8d0f2a4c6e8b0d2f4a6c8e0b2d4f6a8c0e2b4d6f8a0c2e4b6d8f0a2c4e6b8d";
constexpr char kSoda[] =
    R"({"request":{"lines":[{"product_id":"SODA","qty":3}],"money_location_id":"CASH",)"
    R"("tendered_minor":5000}})";

struct FaultCase {
  const char* name;
  PowerCutDisk::Fault fault;
  const char* text;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class ChargeFaults : public testing::CommandStepsOf<testing::SessionFixture>,
                     public ::testing::WithParamInterface<FaultCase> {
 protected:
  ChargeFaults() {
    auto db = open_db(store_path(), kKey);
    EXPECT_TRUE(db.has_value());
    if (db) test::seed_till_shop(*db);
  }
  ~ChargeFaults() override { sign_out(); }

  static PowerCutDisk& disk() { return PowerCutDisk::instance(); }

  // Signed in to B1 on the store as the disk holds it now; with the
  // snapshot reader a sign-in opens beside the store, when asked.
  void sign_in(bool with_reader = false) {
    auto db = open_db(store_path(), kKey);
    ASSERT_TRUE(db.has_value()) << db_error_text(db.error());
    if (with_reader) {
      auto reader = open_snapshot_reader(store_path(), kKey);
      ASSERT_TRUE(reader.has_value()) << db_error_text(reader.error());
      db_ = SharedDb(std::move(*db), std::move(*reader));
    } else {
      db_ = SharedDb(std::move(*db));
    }
    set_session(state(),
                CurrentSession("http://127.0.0.1:1/v1", User{"user-1", "a@example.com", {}, {}},
                               std::string("token-1"), testing::test_business("B1"), db_));
    (void)steps();
  }

  // Signed out, the store closed once no job holds it any more.
  void sign_out() {
    set_session(state(), std::nullopt);
    for (int i = 0; db_ && db_.use_count() > 1 && i < 5000; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    db_ = SharedDb();
  }

  std::filesystem::path store_path() const { return data_dir() / "qzt-user-1.db"; }
  platform::HeadlessShell::Answer call_charge() { return call("charge", kSoda); }

  std::string number_of(const platform::HeadlessShell::Answer& answer) {
    if (!answer.ok) return "failed: " + answer.text;
    return nlohmann::json::parse(answer.text)["provisional_no"].get<std::string>();
  }

  test::StoreOnPowerCutDisk on_disk_;
  SharedDb db_;
};

TEST_P(ChargeFaults, TheCommandAnswersTheStoresTextAndTheNextChargeNumbersOn) {
  const PowerCutDisk::Snapshot start = disk().snapshot();
  bool failed_once = false;
  for (uint64_t call = 1;; ++call) {
    SCOPED_TRACE("failing call " + std::to_string(call));
    ASSERT_LT(call, 200u);
    sign_out();
    disk().restore(start);
    sign_in();
    disk().arm_fault(call, GetParam().fault);
    const auto answer = call_charge();
    const bool hit = disk().fault_hit();
    disk().disarm_fault();
    if (!hit) {
      EXPECT_EQ(number_of(answer), "P-0001");
      break;
    }
    if (answer.ok) {  // a checkpoint's call, after the commit
      EXPECT_EQ(number_of(answer), "P-0001");
      EXPECT_EQ(steps(), std::vector<std::string>{"event session after sync 1, backup 1"});
      EXPECT_EQ(number_of(call_charge()), "P-0002");
      continue;
    }
    failed_once = true;
    EXPECT_EQ(answer.text, GetParam().text);
    EXPECT_EQ(steps(), std::vector<std::string>{});
    EXPECT_EQ(test::till_written(*db_.lock()), "none 0 0 RICE=5000,SODA=10");
    EXPECT_EQ(number_of(call_charge()), "P-0001");
    EXPECT_EQ(steps(), std::vector<std::string>{"event session after sync 1, backup 1"});
  }
  EXPECT_TRUE(failed_once);
}

// A charge answered as failed is not booked by the next start either,
// where SQLite's recovery reads the WAL again: the answer stands.
TEST_P(ChargeFaults, AfterTheProgramEndsTheStoreHoldsWhatTheCommandAnswered) {
  const PowerCutDisk::Snapshot start = disk().snapshot();
  bool failed_once = false;
  for (uint64_t call = 1;; ++call) {
    SCOPED_TRACE("failing call " + std::to_string(call));
    ASSERT_LT(call, 200u);
    sign_out();
    disk().restore(start);
    sign_in(true);
    disk().arm_fault(call, GetParam().fault);
    const auto answer = call_charge();
    const bool hit = disk().fault_hit();
    disk().disarm_fault();
    disk().end_program();
    sign_out();
    sign_in();
    const std::string stored = test::till_written(*db_.lock());
    if (!hit) {
      EXPECT_EQ(number_of(answer), "P-0001");
      EXPECT_EQ(stored, "1 1 1 RICE=5000,SODA=7");
      break;
    }
    if (answer.ok) {
      EXPECT_EQ(number_of(answer), "P-0001");
      EXPECT_EQ(stored, "1 1 1 RICE=5000,SODA=7");
    } else {
      failed_once = true;
      EXPECT_EQ(answer.text, GetParam().text);
      EXPECT_EQ(stored, "none 0 0 RICE=5000,SODA=10");
      EXPECT_EQ(number_of(call_charge()), "P-0001");
    }
  }
  EXPECT_TRUE(failed_once);
}

class ChargeOnAFailingDisk : public ChargeFaults {};

// The disk fails from one call of the charge on, every write and sync after
// it too, until the program ends, or it comes back first and the cashier
// charges again. A charge whose commit reached the disk though its sync
// failed, and which nothing could undo, is answered as charged; the store
// then takes no charge until the program starts again, when the sale is
// there, queued, and the numbers go on after it.
TEST_P(ChargeOnAFailingDisk, TheNextStartHoldsWhatTheChargesAnswered) {
  const PowerCutDisk::Snapshot start = disk().snapshot();
  for (const bool disk_back : {false, true}) {
    bool failed_once = false;
    bool refused_once = false;
    for (uint64_t call = 1;; ++call) {
      SCOPED_TRACE("failing from call " + std::to_string(call) +
                   (disk_back ? ", then the disk back" : ", until the end"));
      ASSERT_LT(call, 200u);
      sign_out();
      disk().restore(start);
      sign_in(true);
      disk().arm_fault(call, GetParam().fault, PowerCutDisk::Lasting::Onwards);
      const auto answer = call_charge();
      const bool hit = disk().fault_hit();
      int charged = answer.ok ? 1 : 0;
      if (disk_back) {
        disk().disarm_fault();
        const auto again = call_charge();
        if (again.ok) {
          EXPECT_EQ(number_of(again), answer.ok ? "P-0002" : "P-0001");
          ++charged;
        } else {
          EXPECT_TRUE(answer.ok) << "refused after a failed charge: " << again.text;
          EXPECT_EQ(again.text, "local database: " + std::string(kWritesRefusedText));
          refused_once = true;
        }
      }
      disk().end_program();
      sign_out();
      disk().disarm_fault();
      sign_in();
      const std::string stored = test::till_written(*db_.lock());
      if (answer.ok) {
        EXPECT_EQ(number_of(answer), "P-0001");
      } else {
        failed_once = true;
        EXPECT_EQ(answer.text, GetParam().text);
      }
      const char* const kStored[] = {"none 0 0 RICE=5000,SODA=10", "1 1 1 RICE=5000,SODA=7",
                                     "2 2 2 RICE=5000,SODA=4"};
      EXPECT_EQ(stored, kStored[charged]);
      EXPECT_EQ(number_of(call_charge()), "P-000" + std::to_string(charged + 1));
      if (!hit) break;
    }
    EXPECT_TRUE(failed_once);
    if (disk_back) {
      EXPECT_TRUE(refused_once);
    }
  }
}

const FaultCase kFaults[] = {
    {"IoError", PowerCutDisk::Fault::IoError, "local database: disk I/O error"},
    {"DiskFull", PowerCutDisk::Fault::DiskFull, "local database: database or disk is full"},
};

std::string fault_name(const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Faults, ChargeFaults, ::testing::ValuesIn(kFaults), fault_name);
INSTANTIATE_TEST_SUITE_P(Faults, ChargeOnAFailingDisk, ::testing::ValuesIn(kFaults), fault_name);

}  // namespace
}  // namespace qzt
