// A write of the store whose disk fails one write or sync (at each call in
// turn, the sync of the commit among them), after which the program ends
// before it writes again, and starts anew: what the store holds then is
// what the call answered. A write answered as failed is not there (SQLite
// had written the frames of a commit whose sync failed, and a new start's
// recovery of the WAL would find them), one answered as done is. The same
// when the disk fails from that call on, every write and sync after it too,
// so that those frames cannot be undone; also when the disk then comes back
// and the same connection writes again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "backup/export.h"
#include "backup/import.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "db/refused_writes.h"
#include "db/store.h"
#include "legacy/import.h"
#include "local_cache/cached_answer.h"
#include "local_cache/offline_edits.h"
#include "local_cache/remap.h"
#include "local_cache/web_mutation.h"
#include "outbox/outbox.h"
#include "support/db_helpers.h"
#include "support/legacy_db.h"
#include "support/power_cut_disk.h"
#include "support/temp_dir.h"
#include "support/till_catalog.h"
#include "till/charge.h"
#include "till/holds.h"
#include "till/returns.h"

namespace qzt {
namespace {

using nlohmann::json;
using test::kTillNow;
using test::PowerCutDisk;

constexpr char kKey[] = "4a6c8e0b2d4f6a8c0e2b4d6f8a0c2e4b6d8f0a2c4e6b8d0f2a4c6e8b0d2f4a6c";
constexpr char kLater[] = "2024-01-31T12:05:00.000Z";
constexpr uint64_t kMostCalls = 400;

// Every row of every table, as text: what a write changed, whatever it was.
std::string everything(Db& db) {
  std::string out;
  for (const std::string& table :
       test::lines_of(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    out += table + ":\n";
    auto rows = db.prepare("SELECT * FROM \"" + table + "\"");
    if (!rows) return out + "error: " + rows.error().message;
    for (;;) {
      auto row = rows->step();
      if (!row) return out + "error: " + row.error().message;
      if (!*row) break;
      for (int c = 0; c < rows->column_count(); ++c) {
        const auto* text = sqlite3_column_text(rows->handle(), c);
        out += text ? reinterpret_cast<const char*>(text) : "NULL";
        out += c + 1 < rows->column_count() ? "|" : "\n";
      }
    }
  }
  return out;
}

// The lines of a text, as many times as they stand in it.
std::multiset<std::string> lines(const std::string& text) {
  std::multiset<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    out.insert(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

// The rows of `to` that `from` lacks ("+ ") and those it lost ("- "); empty
// when the two are one store.
std::string changes(const std::string& from, const std::string& to) {
  const auto a = lines(from);
  const auto b = lines(to);
  std::vector<std::string> gone;
  std::vector<std::string> added;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(gone));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(added));
  std::string out;
  for (const auto& line : added) out += "+ " + line + "\n";
  for (const auto& line : gone) out += "- " + line + "\n";
  return out;
}

// The text with every UUID (a client reference's, a held ticket's) as one
// mark, so that two runs of one write compare.
std::string without_uuids(const std::string& text) {
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return std::regex_replace(text, uuid, "<uuid>");
}

// Whether every line of `part` is a line of `whole` (as many times).
bool within(const std::string& part, const std::string& whole) {
  const auto a = lines(part);
  const auto b = lines(whole);
  return std::includes(b.begin(), b.end(), a.begin(), a.end());
}

ChargeRequest soda_ticket() {
  ChargeRequest request;
  request.lines.push_back({"SODA", 1, std::nullopt, std::nullopt});
  request.lines.push_back({"BREAD", 2, std::nullopt, "sliced"});
  request.money_location_id = "CASH";
  return request;
}

json scones(const std::string& id) {
  return {{"id", id}, {"name", "Scones"}, {"price_minor", 700}, {"currency", "UGX"}};
}

// What the store holds before each write: the till's shop with a queued
// sale, a held ticket, a product made offline, an SQL export taken while
// a second ticket was held (since taken), a cash movement the server
// refused, and the old version's file.
struct Start {
  std::string sale_ref;
  std::string hold_id;
  std::string export_text;
  std::string refused_ref;
  std::filesystem::path legacy_file;
};

json cash_in() { return {{"amount_minor", 5000}, {"kind", "in"}}; }

// What goes on around the write: nothing, the snapshot reader holding a
// read transaction, or the store's connection having written before it (so
// the write continues the WAL), and then checkpointed its WAL whole (so the
// write starts the WAL over).
enum class Around { Idle, ReaderReading, WalWritten, WalCheckpointed };

// One writer of the store: true when it answered the write as done.
struct WriterCase {
  const char* name;
  bool whole;  // one transaction: a failure leaves the store as it was
  Around around;
  std::function<bool(Db&, const Start&)> write;
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

bool charge(Db& db, const Start&) {
  return charge_ticket(db, "B1", soda_ticket(), kLater).has_value();
}

const std::vector<WriterCase>& writers() {
  static const std::vector<WriterCase> cases = {
      {"Charge", true, Around::Idle, charge},
      {"ChargeWhileTheSnapshotReaderReads", true, Around::ReaderReading, charge},
      {"ChargeAfterAWrite", true, Around::WalWritten, charge},
      {"ChargeAfterACheckpoint", true, Around::WalCheckpointed, charge},
      {"HoldSave", true, Around::Idle,
       [](Db& db, const Start&) {
         return save_hold(db, "B1", "Table 4", std::nullopt, {CartLine{"SODA", 2, {}, {}}}, kLater)
             .has_value();
       }},
      {"HoldTake", true, Around::Idle,
       [](Db& db, const Start& start) {
         auto taken = take_hold(db, "B1", start.hold_id);
         return taken && *taken;
       }},
      {"ReturnMark", true, Around::Idle,
       [](Db& db, const Start& start) {
         return mark_returned(db, "B1", start.sale_ref, "damaged", kLater).has_value();
       }},
      {"OfflineProductEdit", false, Around::Idle,
       [](Db& db, const Start&) {
         const WebMutationIn edit{"POST", "/products", json::object(), scones("local-prod-2"),
                                  true};
         return apply_web_mutation(db, "B1", edit, kLater).has_value();
       }},
      {"IdRemap", true, Around::Idle,
       [](Db& db, const Start&) {
         return remap_local_id(db, "B1", "local-prod-1", "srv-prod-1", scones("srv-prod-1"), kLater)
             .has_value();
       }},
      {"ProductList", false, Around::Idle,
       [](Db& db, const Start&) {
         const json list = json::array({scones("srv-prod-7"), scones("srv-prod-8")});
         return store_cached_answer(db, "B1", "/products", list, kLater).has_value();
       }},
      {"DeviceSetting", true, Around::Idle,
       [](Db& db, const Start&) {
         return meta_set(db, meta_key::kDevicePrinter, R"({"paper":"mm58"})").has_value();
       }},
      {"SqlImport", true, Around::Idle,
       [](Db& db, const Start& start) {
         return import_sql(db, start.export_text, std::string_view("B1")).has_value();
       }},
      {"LegacyImport", true, Around::Idle,
       [](Db& db, const Start& start) {
         return import_legacy(start.legacy_file, db, "B1", kLater, false).has_value();
       }},
      {"OutboxEnqueue", true, Around::Idle,
       [](Db& db, const Start&) {
         return enqueue(db, "B1", "cash_movement", "/pos/shifts/s1/cash-movements", cash_in(),
                        kLater)
             .has_value();
       }},
      {"OutboxRetry", true, Around::Idle,
       [](Db& db, const Start& start) {
         auto retried = retry_failed(db, "B1", start.refused_ref);
         return retried && *retried;
       }},
  };
  return cases;
}

class RestartAfterFault : public ::testing::TestWithParam<WriterCase> {
 protected:
  void SetUp() override {
    {
      Db db = open();
      test::seed_till_shop(db);
      auto sale = charge_ticket(db, "B1", soda_ticket(), kTillNow);
      ASSERT_TRUE(sale.has_value());
      start_.sale_ref = sale->client_ref;
      auto held =
          save_hold(db, "B1", "Table 1", std::nullopt, {CartLine{"BREAD", 1, {}, {}}}, kTillNow);
      ASSERT_TRUE(held.has_value());
      start_.hold_id = held->id;
      ASSERT_TRUE(apply_product_change(db, "B1", scones("local-prod-1"), true, kTillNow));
      auto second =
          save_hold(db, "B1", "Table 2", std::nullopt, {CartLine{"RICE", 500, {}, {}}}, kTillNow);
      ASSERT_TRUE(second.has_value());
      const BackupInfo info{"2.0.6", kTillNow, "user-1", std::nullopt, "B1", "Corner Shop", "UGX"};
      auto text = export_sql(db, info);
      ASSERT_TRUE(text.has_value());
      start_.export_text = std::move(*text);
      auto taken = take_hold(db, "B1", second->id);
      ASSERT_TRUE(taken && *taken);
      auto queued =
          enqueue(db, "B1", "cash_movement", "/pos/shifts/s0/cash-movements", cash_in(), kTillNow);
      ASSERT_TRUE(queued.has_value());
      start_.refused_ref = *queued;
      const int64_t id =
          test::scalar(db, "SELECT id FROM outbox WHERE client_ref = '" + *queued + "'");
      ASSERT_TRUE(mark_failed(db, id, "refused by the server"));
    }
    start_.legacy_file = dir_ / "qzt.db";
    test::sample_legacy_db(start_.legacy_file);
    snapshot_ = disk().snapshot();
  }

  static PowerCutDisk& disk() { return PowerCutDisk::instance(); }

  Db open() {
    auto db = open_db(dir_ / "store.db", kKey);
    EXPECT_TRUE(db.has_value()) << db_error_text(db.error());
    return db ? std::move(*db) : Db();
  }

  // As the program's session has it: the store's connection and its
  // snapshot reader, which keeps the wal-index alive.
  struct Session {
    Db store;
    Db reader;
    std::optional<Transaction> reading;
  };

  // The session on the disk as it is, with what goes on around the write.
  void begin(Session& session, Around around) {
    session.store = open();
    auto reader = open_snapshot_reader(dir_ / "store.db", kKey);
    ASSERT_TRUE(reader.has_value()) << db_error_text(reader.error());
    session.reader = std::move(*reader);
    if (around == Around::ReaderReading) {
      auto begun = Transaction::read(session.reader);
      ASSERT_TRUE(begun.has_value());
      session.reading.emplace(std::move(*begun));
      ASSERT_EQ(test::scalar(session.reader, "SELECT count(*) FROM sales"), 1);
    }
    if (around == Around::WalWritten || around == Around::WalCheckpointed) {
      ASSERT_TRUE(meta_set(session.store, meta_key::kLastPullAt, kTillNow));
    }
    if (around == Around::WalCheckpointed) {
      int frames = 0;
      int copied = 0;
      ASSERT_EQ(sqlite3_wal_checkpoint_v2(session.store.handle(), "main", SQLITE_CHECKPOINT_PASSIVE,
                                          &frames, &copied),
                SQLITE_OK);
      ASSERT_GT(frames, 0);
      ASSERT_EQ(copied, frames);
    }
  }

  // What `write` adds to the store at the start, UUIDs marked, on a disk
  // that takes every change.
  template <class Write>
  std::string clean_changes(Around around, Write write) {
    disk().restore(snapshot_);
    std::string before;
    {
      Session session;
      begin(session, around);
      before = without_uuids(everything(session.store));
      write(session.store);
    }
    Db again = open();
    return changes(before, without_uuids(everything(again)));
  }

  test::StoreOnPowerCutDisk on_disk_;
  test::TempDir dir_;
  Start start_;
  PowerCutDisk::Snapshot snapshot_;
};

TEST_P(RestartAfterFault, TheStoreHoldsWhatTheWriteAnswered) {
  const WriterCase& writer = GetParam();
  for (const auto fault : {PowerCutDisk::Fault::IoError, PowerCutDisk::Fault::DiskFull}) {
    bool failed_once = false;
    for (uint64_t call = 1;; ++call) {
      SCOPED_TRACE(std::string(fault == PowerCutDisk::Fault::IoError ? "I/O error" : "disk full") +
                   " at call " + std::to_string(call));
      ASSERT_LT(call, kMostCalls);
      disk().restore(snapshot_);
      std::string before;
      std::string answered;
      bool done = false;
      bool hit = false;
      {
        Session session;
        ASSERT_NO_FATAL_FAILURE(begin(session, writer.around));
        Db& store = session.store;
        before = everything(store);
        disk().arm_fault(call, fault);
        done = writer.write(store, start_);
        hit = disk().fault_hit();
        disk().disarm_fault();
        answered = everything(store);
        session.reading.reset();
        // The program ends here, before the store is written again.
        disk().end_program();
      }
      Db again = open();
      EXPECT_EQ(test::text_of(again, "PRAGMA integrity_check"), "ok");
      const std::string after = everything(again);
      if (!hit) {
        EXPECT_TRUE(done);
        EXPECT_NE(changes(before, after), "");
        EXPECT_EQ(changes(answered, after), "");
        break;
      }
      // Also after a write answered as failed: the new start shows the store
      // that the program saw when it answered.
      EXPECT_EQ(changes(answered, after), "")
          << (done ? "answered as done" : "answered as failed") << ", then changed at the start";
      if (!done) {
        failed_once = true;
        if (writer.whole) {
          EXPECT_EQ(changes(before, answered), "") << "answered as failed, and written";
        }
      }
    }
    EXPECT_TRUE(failed_once);
  }
}

// The sync's own write once the disk is back, through the same connection.
DbResult<> record_sync_time(Db& db) { return meta_set(db, meta_key::kLastSyncAt, kLater); }

TEST_P(RestartAfterFault, ADiskThatStaysFailingLeavesWhatTheWritesAnswered) {
  const WriterCase& writer = GetParam();
  // What the write adds, the sync's time alone, and both, on a sound disk.
  const std::string wrote =
      clean_changes(writer.around, [&](Db& db) { EXPECT_TRUE(writer.write(db, start_)); });
  const std::string timed =
      clean_changes(writer.around, [](Db& db) { EXPECT_TRUE(record_sync_time(db)); });
  const std::string both = clean_changes(writer.around, [&](Db& db) {
    EXPECT_TRUE(writer.write(db, start_));
    EXPECT_TRUE(record_sync_time(db));
  });
  // The disk may also take the first writes after the failure (the
  // settling write's frame, then not its sync).
  for (const auto fault : {PowerCutDisk::Fault::IoError, PowerCutDisk::Fault::DiskFull}) {
    for (const uint64_t spared : {0, 1, 2}) {
      for (const bool disk_back : {false, true}) {
        bool failed_once = false;
        bool refused_once = false;
        for (uint64_t call = 1;; ++call) {
          SCOPED_TRACE(
              std::string(fault == PowerCutDisk::Fault::IoError ? "I/O errors" : "disk full") +
              " from call " + std::to_string(call) + " but " + std::to_string(spared) +
              " after it" + (disk_back ? ", then the disk back" : ", until the end"));
          ASSERT_LT(call, kMostCalls);
          disk().restore(snapshot_);
          std::string before;
          bool done = false;
          bool hit = false;
          bool timed_done = false;
          {
            Session session;
            ASSERT_NO_FATAL_FAILURE(begin(session, writer.around));
            Db& store = session.store;
            before = without_uuids(everything(store));
            disk().arm_fault(call, fault, PowerCutDisk::Lasting::Onwards, spared);
            done = writer.write(store, start_);
            hit = disk().fault_hit();
            if (disk_back) {
              disk().disarm_fault();
              auto timed_write = record_sync_time(store);
              timed_done = timed_write.has_value();
              if (!timed_done) {
                // Only a store that kept a write it cannot see refuses, and says why.
                EXPECT_TRUE(done || !writer.whole);
                EXPECT_EQ(timed_write.error().message, kWritesRefusedText);
                refused_once = true;
              }
            }
            session.reading.reset();
            disk().end_program();
            disk().disarm_fault();
          }
          Db again = open();
          EXPECT_EQ(test::text_of(again, "PRAGMA integrity_check"), "ok");
          const std::string added = changes(before, without_uuids(everything(again)));
          const std::string expected =
              done ? (timed_done ? both : wrote) : (timed_done ? timed : std::string());
          if (!hit) {
            EXPECT_TRUE(done);
            EXPECT_EQ(added, expected);
            break;
          }
          if (!done) failed_once = true;
          if (done || writer.whole) {
            EXPECT_EQ(added, expected) << (done ? "answered as done" : "answered as failed");
          } else {
            // Statements of their own: those answered before the failure may stay.
            EXPECT_TRUE(within(added, timed_done ? both : wrote)) << added;
            if (timed_done) {
              EXPECT_TRUE(within(timed, added)) << added;
            }
          }
        }
        EXPECT_TRUE(failed_once);
        if (disk_back && spared == 0) {
          EXPECT_TRUE(refused_once);
        }
      }
    }
  }
}

// The device gone, its reads failing too from the failing call on: a failed
// commit that cannot be read back leaves the write undecided, and the store
// takes no more changes. The next start holds the write when it was
// answered as done, not when it was answered as failed, and either when it
// was left undecided.
TEST_P(RestartAfterFault, AnUnreadableDiskLeavesNoAnswerUntrue) {
  const WriterCase& writer = GetParam();
  const std::string wrote =
      clean_changes(writer.around, [&](Db& db) { EXPECT_TRUE(writer.write(db, start_)); });
  bool undecided_once = false;
  for (uint64_t call = 1;; ++call) {
    SCOPED_TRACE("the device gone from call " + std::to_string(call));
    ASSERT_LT(call, kMostCalls);
    disk().restore(snapshot_);
    std::string before;
    bool done = false;
    bool hit = false;
    bool refuses = false;
    {
      Session session;
      ASSERT_NO_FATAL_FAILURE(begin(session, writer.around));
      before = without_uuids(everything(session.store));
      disk().arm_fault(call, PowerCutDisk::Fault::IoError, PowerCutDisk::Lasting::OnwardsWithReads);
      done = writer.write(session.store, start_);
      hit = disk().fault_hit();
      refuses = writes_refused(session.store.handle());
      session.reading.reset();
      disk().end_program();
      disk().disarm_fault();
    }
    Db again = open();
    EXPECT_EQ(test::text_of(again, "PRAGMA integrity_check"), "ok");
    const std::string added = changes(before, without_uuids(everything(again)));
    if (!hit) {
      EXPECT_TRUE(done);
      EXPECT_EQ(added, wrote);
      break;
    }
    if (done) {
      EXPECT_EQ(added, wrote);
    } else if (!writer.whole) {
      EXPECT_TRUE(within(added, wrote)) << added;
    } else if (refuses) {
      undecided_once = true;
      EXPECT_TRUE(added.empty() || added == wrote) << added;
    } else {
      EXPECT_EQ(added, "") << "answered as failed";
    }
  }
  if (writer.whole) {
    EXPECT_TRUE(undecided_once);
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, RestartAfterFault, ::testing::ValuesIn(writers()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace qzt
