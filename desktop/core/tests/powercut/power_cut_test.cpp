// Power cuts at random moments of the till's work, on a disk that loses
// every write not yet synced (support/power_cut_disk.h): in a charge, a sync
// pass's marks, a pull, an id remap or an SQL import, or just after one
// answered. After each cut the store opens whole, and everything a call
// answered as done is still there. A failure names its seed; rerun it with
//   QZT_POWERCUT_SEED=<seed> build/desktop/core/core_powercut_tests
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "backup/export.h"
#include "backup/import.h"
#include "db/store.h"
#include "fake_cloud.h"
#include "local_cache/offline_edits.h"
#include "local_cache/remap.h"
#include "support/db_helpers.h"
#include "support/power_cut_disk.h"
#include "support/temp_dir.h"
#include "sync/run.h"
#include "till/charge.h"
#include "till/holds.h"
#include "timefmt.h"

namespace qzt {
namespace {

using nlohmann::json;
using test::PowerCutDisk;

constexpr char kKey[] = "9d1c7b3e5a0f2e4d6c8b0a1f3e5d7c9b2a4f6e8d0c1b3a5f7e9d2c4b6a8f0e1d";
constexpr char kBusiness[] = "B1";

// How the store syncs its WAL: as open_db sets the connection up, or only at
// checkpoints (synchronous = NORMAL), as it did before.
enum class Syncing { AsOpenDbSetsItUp, OnlyAtCheckpoints };

// What a round's cut aims at; the marks and the pull are parts of one sync
// pass, which arms the cut when their first request reaches the server.
enum class Op { Charge, Marks, Pull, Remap, Import };

unsigned run_seed() {
  if (const char* given = std::getenv("QZT_POWERCUT_SEED")) {
    return static_cast<unsigned>(std::stoul(given));
  }
  return std::random_device{}();
}

// The first column of every row.
std::set<std::string> column(Db& db, const std::string& sql) {
  const auto lines = test::lines_of(db, sql);
  return {lines.begin(), lines.end()};
}

// What calls answered as done; no cut may take any of it away.
struct Answered {
  std::map<std::string, std::string> sales;     // client reference -> provisional number
  std::map<std::string, std::string> numbers;   // provisional number -> its first sale
  std::vector<std::string> numbers_twice;       // answered to two sales
  int64_t highest = 0;                          // the highest provisional number answered
  std::set<std::string> synced;                 // outbox rows a finished pass left synced
  std::map<std::string, std::string> remapped;  // provisional id -> the server's
  std::set<std::string> imported_holds;         // held tickets an import brought back

  void sale(const std::string& ref, const std::string& number) {
    sales[ref] = number;
    if (auto [it, fresh] = numbers.emplace(number, ref); !fresh) {
      numbers_twice.push_back(number + " (" + it->second + " and " + ref + ")");
    }
    highest = std::max<int64_t>(highest, std::stoll(number.substr(2)));
  }
};

// The till's work on one store over many power cuts.
class PowerCutRun {
 public:
  PowerCutRun(Syncing syncing, unsigned seed) : syncing_(syncing), random_(seed) {
    cloud_.set_products({
        {{"id", "SODA"},
         {"name", "Soda"},
         {"price_minor", 1500},
         {"currency", "UGX"},
         {"track_stock", true},
         {"available_qty", 1000000000}},
        {{"id", "BREAD"}, {"name", "Bread"}, {"price_minor", 4000}, {"currency", "UGX"}},
        {{"id", "RICE"},
         {"name", "Rice"},
         {"price_minor", 5000},
         {"currency", "UGX"},
         {"unit", "kg"},
         {"unit_scale", 1000}},
    });
    cloud_.set_locations(
        {{{"id", "CASH"}, {"type", "cash"}, {"label", "Cash"}, {"currency", "UGX"}}});
    cloud_.on_request([this](const fake::Request& request) {
      if (request.path == "/pos/sales") phase_ = "a sync pass's marks";
      if (request.path == "/products") phase_ = "a pull";
      std::lock_guard lock(arm_mutex_);
      if (arm_at_ && request.path == arm_at_) arm();
    });
    // The first pull fills the mirror; a clean close makes it durable.
    open();
    EXPECT_TRUE(sync_pass());
    db_ = SharedDb();
    open();
  }

  ~PowerCutRun() { cloud_.on_request(nullptr); }

  // Answered sales first, then `op` with the cut armed in it or just after;
  // charges follow until the power goes. Then the program starts again.
  void round(Op op) {
    for (int n = static_cast<int>(random_() % 3); n >= 0; --n) {
      if (!charge()) return fail("a charge failed with the power on");
    }
    const bool scattered = random_() % 3 == 0;
    {
      std::lock_guard lock(arm_mutex_);
      cut_ = {1 + random_() % (estimate_[op] + 2), static_cast<uint32_t>(random_()), scattered};
      arm_at_ = op == Op::Marks ? "/pos/sales" : op == Op::Pull ? "/products" : nullptr;
      if (!arm_at_) arm();
    }
    const bool done = run(op);
    if (disk().powered()) {
      if (!done) return fail(std::string("failed with the power on: ") + phase_.load() + error_);
      std::lock_guard lock(arm_mutex_);
      if (arm_at_) {
        arm();  // the pass sent nothing of that kind: the cut comes after it
      } else {
        estimate_[op] = std::max(estimate_[op], disk().changes() - armed_at_);
      }
    }
    while (disk().powered()) {
      if (!charge() && disk().powered()) return fail("a charge failed with the power on");
    }
    ++cuts_[std::string(phase_.load()) + (scattered ? " (scattered)" : "")];
    db_ = SharedDb();  // the old program is gone
    disk().power_on();
    open();
  }

  Op pick() {
    static constexpr Op kOps[] = {Op::Charge, Op::Charge, Op::Charge, Op::Marks,  Op::Marks,
                                  Op::Pull,   Op::Pull,   Op::Remap,  Op::Import, Op::Import};
    return kOps[random_() % std::size(kOps)];
  }

  // Every promise the store broke, in words.
  std::vector<std::string> broken() {
    std::vector<std::string> out;
    if (!db_) return {"the store did not open after the cut"};
    auto locked = db_.lock();
    Db& db = *locked;
    if (auto check = test::text_of(db, "PRAGMA integrity_check"); check != "ok") {
      out.push_back("integrity check: " + check);
    }
    std::map<std::string, std::string> stored;
    for (const std::string& row :
         test::lines_of(db, "SELECT client_ref || ' ' || provisional_no FROM sales")) {
      stored[row.substr(0, row.find(' '))] = row.substr(row.find(' ') + 1);
    }
    const auto queued = column(db, "SELECT client_ref FROM outbox WHERE kind = 'pos_sale'");
    for (const auto& [ref, number] : answered_.sales) {
      auto found = stored.find(ref);
      if (found == stored.end()) {
        out.push_back("the sale " + number + " (" + ref + ") was answered and is gone");
      } else if (found->second != number) {
        out.push_back("the sale " + ref + " was answered as " + number + " and is " +
                      found->second);
      }
      if (!queued.contains(ref)) out.push_back("the sale " + number + " lost its outbox row");
    }
    for (const std::string& twice : answered_.numbers_twice) {
      out.push_back("a number was answered twice: " + twice);
    }
    if (test::scalar(db, "SELECT count(*) - count(DISTINCT provisional_no) FROM sales") != 0) {
      out.push_back("a provisional number stands twice in the store");
    }
    const int64_t counter = test::scalar(db,
                                         "SELECT coalesce((SELECT CAST(value AS INTEGER) FROM meta"
                                         " WHERE key = 'provisional_seq:B1'), 0)");
    if (counter < answered_.highest) {
      out.push_back(
          fmt::format("the counter is {}, below the answered P-{:04}", counter, answered_.highest));
    }
    const auto synced = column(db,
                               "SELECT o.client_ref FROM outbox o JOIN sales s USING (client_ref)"
                               " WHERE o.status = 'synced' AND s.receipt_no IS NOT NULL");
    for (const std::string& ref : answered_.synced) {
      if (!synced.contains(ref)) out.push_back("the synced mark of " + ref + " was lost");
    }
    for (const auto& [local, server] : answered_.remapped) {
      if (test::text_of(db, "SELECT value FROM meta WHERE key = 'id_map:" + local + "'") !=
          server) {
        out.push_back("the remap of " + local + " was lost");
      }
      if (test::scalar(
              db, "SELECT count(*) FROM sales WHERE instr(lines_json, '\"" + local + "\"')") != 0) {
        out.push_back("a sale still names " + local + " after its remap");
      }
    }
    const auto holds = column(db, "SELECT id FROM held_sales");
    for (const std::string& id : answered_.imported_holds) {
      if (!holds.contains(id)) out.push_back("the imported held ticket " + id + " was lost");
    }
    return out;
  }

  // After a last sync pass the server holds every answered sale, once.
  std::vector<std::string> server_broken() {
    if (!sync_pass()) return {"the last sync pass failed" + error_};
    std::multiset<std::string> booked;
    for (const auto& booking : cloud_.bookings_at("/pos/sales")) booked.insert(booking.key);
    std::vector<std::string> out;
    for (const auto& [ref, number] : answered_.sales) {
      if (booked.count(ref) != 1) {
        out.push_back("the server booked " + number + " " + std::to_string(booked.count(ref)) +
                      " times");
      }
    }
    return out;
  }

  std::string summary() const {
    std::string text;
    for (const auto& [phase, n] : cuts_) text += std::to_string(n) + " in " + phase + "; ";
    return text + std::to_string(answered_.sales.size()) + " sales answered";
  }

 private:
  static PowerCutDisk& disk() { return PowerCutDisk::instance(); }

  // Under arm_mutex_.
  void arm() {
    arm_at_ = nullptr;
    armed_at_ = disk().changes();
    disk().arm_cut(cut_.in, cut_.seed, cut_.scattered);
  }

  void fail(const std::string& what) {
    ADD_FAILURE() << what;
    failed_ = true;
  }

  void open() {
    auto opened = open_db(dir_ / "store.db", kKey);
    if (!opened) {
      ADD_FAILURE() << "open after the cut: " << db_error_text(opened.error());
      return;
    }
    if (syncing_ == Syncing::OnlyAtCheckpoints) {
      EXPECT_TRUE(opened->exec("PRAGMA synchronous = NORMAL").has_value());
    }
    db_ = SharedDb(std::move(*opened));
  }

  bool run(Op op) {
    switch (op) {
      case Op::Charge:
        return charge();
      case Op::Marks:
      case Op::Pull:
        return sync_pass();
      case Op::Remap:
        return remap();
      case Op::Import:
        return import();
    }
    return false;
  }

  bool charge(std::optional<std::string> product = std::nullopt) {
    phase_ = "a charge";
    static const char* const kProducts[] = {"SODA", "BREAD", "RICE"};
    ChargeRequest request;
    request.money_location_id = "CASH";
    request.lines.push_back({product.value_or(kProducts[random_() % 3]),
                             1 + static_cast<int64_t>(random_() % 3), std::nullopt, std::nullopt});
    if (random_() % 2) request.lines.push_back({"BREAD", 1, std::nullopt, "sliced"});
    auto sale = charge_ticket(*db_.lock(), kBusiness, request, now_rfc3339());
    if (!sale) return false;
    answered_.sale(sale->client_ref, sale->provisional_no);
    return true;
  }

  bool sync_pass() {
    // As the interface does, server ids that a cut kept from the store come first.
    const auto unmapped = unmapped_;
    for (const auto& [local, server] : unmapped) {
      if (!give_server_id(local, server)) return false;
    }
    phase_ = "a sync pass";
    const SyncRunResult run = run_sync(db_, client_, kBusiness);
    if (run.report.error) error_ = ": " + *run.report.error;
    if (run.report.error || !disk().powered()) return false;
    for (const std::string& ref :
         column(*db_.lock(), "SELECT client_ref FROM outbox WHERE status = 'synced'")) {
      answered_.synced.insert(ref);
    }
    return true;
  }

  // A product made offline, sold, then given the server's id.
  bool remap() {
    phase_ = "a remap";
    const std::string n = std::to_string(++made_);
    const std::string local = "local-prod-" + n;
    unmapped_[local] = "srv-prod-" + n;
    const json record = {
        {"id", local}, {"name", "Scones " + n}, {"price_minor", 700}, {"currency", "UGX"}};
    if (!apply_product_change(*db_.lock(), kBusiness, record, true, now_rfc3339())) return false;
    if (!charge(local)) return false;
    return give_server_id(local, unmapped_[local]);
  }

  bool give_server_id(const std::string& local, const std::string& server) {
    phase_ = "a remap";
    const json record = {
        {"id", server}, {"name", "Scones"}, {"price_minor", 700}, {"currency", "UGX"}};
    if (!remap_local_id(*db_.lock(), kBusiness, local, server, record, now_rfc3339())) {
      return false;
    }
    answered_.remapped[local] = server;
    unmapped_.erase(local);
    return true;
  }

  // The store's own export read back in, with a held ticket taken since.
  bool import() {
    phase_ = "an SQL import";
    auto locked = db_.lock();
    Db& db = *locked;
    const std::string now = now_rfc3339();
    auto held = save_hold(db, kBusiness, "Table " + std::to_string(++made_), std::nullopt,
                          {CartLine{"BREAD", 2, std::nullopt, std::nullopt}}, now);
    if (!held) return false;
    const BackupInfo info{"2.0.6", now, "user-1", std::nullopt, kBusiness, "Corner Shop", "UGX"};
    auto text = export_sql(db, info);
    if (!text) return false;
    auto taken = take_hold(db, kBusiness, held->id);
    if (!taken || !*taken) return false;
    if (!import_sql(db, *text, std::string_view(kBusiness))) return false;
    answered_.imported_holds.insert(held->id);
    return true;
  }

 public:
  bool failed_ = false;

 private:
  test::StoreOnPowerCutDisk store_on_disk_;
  test::TempDir dir_;
  fake::FakeCloud cloud_;
  const api::ApiClient client_ = api::new_api_client(
      cloud_.base_url(), cloud_.issue_token(),
      api::Timeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(5000)});
  Syncing syncing_;
  std::mt19937 random_;
  SharedDb db_;
  Answered answered_;
  std::atomic<const char*> phase_{"a charge"};
  // The changes each kind of work made, most seen: where its cut may fall.
  std::map<Op, uint64_t> estimate_{
      {Op::Charge, 12}, {Op::Marks, 40}, {Op::Pull, 20}, {Op::Remap, 40}, {Op::Import, 80}};
  struct Cut {
    uint64_t in = 0;
    uint32_t seed = 0;
    bool scattered = false;
  };
  std::mutex arm_mutex_;  // the server's request hook arms the cut of the marks and the pull
  Cut cut_;
  const char* arm_at_ = nullptr;  // the request that arms it, or none
  uint64_t armed_at_ = 0;
  std::map<std::string, int> cuts_;
  std::map<std::string, std::string> unmapped_;  // provisional product id -> the server's
  std::string error_;                            // ": " and the last sync pass's error
  int made_ = 0;
};

TEST(PowerCut, EveryAnsweredWriteOutlivesACutAnywhere) {
  const unsigned seed = run_seed();
  SCOPED_TRACE("QZT_POWERCUT_SEED=" + std::to_string(seed));
  PowerCutRun run(Syncing::AsOpenDbSetsItUp, seed);
  for (int round = 0; round < 80 && !run.failed_; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    run.round(run.pick());
    const auto broken = run.broken();
    for (const std::string& promise : broken) ADD_FAILURE() << promise;
    if (!broken.empty()) break;
  }
  for (const std::string& promise : run.server_broken()) ADD_FAILURE() << promise;
  std::printf("cuts: %s\n", run.summary().c_str());
}

// open_db making a store writes its first page through a rollback journal,
// then the migrations into the WAL: a cut at any of those changes leaves a
// file that the next open_db makes whole, at the current schema.
TEST(PowerCut, AStoreCutWhileItIsMadeOpensWholeAfterwards) {
  const unsigned seed = run_seed();
  SCOPED_TRACE("QZT_POWERCUT_SEED=" + std::to_string(seed));
  test::StoreOnPowerCutDisk on_disk;
  PowerCutDisk& disk = on_disk.disk();
  test::TempDir dir;
  for (uint64_t change = 1;; ++change) {
    SCOPED_TRACE("cut at change " + std::to_string(change));
    ASSERT_LT(change, 1000u);
    disk.reset();
    disk.arm_cut(change, seed + static_cast<uint32_t>(change), change % 3 == 0);
    const bool made = open_db(dir / "store.db", kKey).has_value();
    if (disk.powered()) {
      EXPECT_TRUE(made);
      disk.disarm_cut();
      break;
    }
    disk.power_on();
    auto db = open_db(dir / "store.db", kKey);
    ASSERT_TRUE(db.has_value()) << db_error_text(db.error());
    EXPECT_EQ(test::scalar(*db, "PRAGMA user_version"), 10);
    EXPECT_EQ(test::text_of(*db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(test::text_of(*db, "PRAGMA journal_mode"), "wal");
  }
}

// The same work with the WAL synced only at checkpoints loses answered
// sales: the cut takes commits the OS had not yet written.
TEST(PowerCut, WithTheWalSyncedOnlyAtCheckpointsAnsweredSalesAreLost) {
  const unsigned seed = run_seed();
  SCOPED_TRACE("QZT_POWERCUT_SEED=" + std::to_string(seed));
  PowerCutRun run(Syncing::OnlyAtCheckpoints, seed);
  std::vector<std::string> broken;
  for (int round = 0; round < 40 && broken.empty() && !run.failed_; ++round) {
    run.round(run.pick());
    broken = run.broken();
  }
  ASSERT_FALSE(broken.empty()) << "no answered write was lost: " << run.summary();
  std::printf("with synchronous = NORMAL: %s\n", broken.front().c_str());
}

}  // namespace
}  // namespace qzt
