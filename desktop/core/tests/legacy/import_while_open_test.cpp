// The import while the old program still has its file: another connection
// writing queued sales during the run, one that only holds the file open, one
// opened before the run that writes after it, and a WAL still holding the
// last sales. No sale the old program was told is saved may be left behind in
// a file the import renamed away.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "legacy/import.h"
#include "legacy/old_db.h"
#include "support/db_helpers.h"
#include "support/legacy_db.h"
#include "support/migrated_store.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
using test::OldDatabase;
using test::TempDir;

constexpr char kNow[] = "2024-06-01T10:00:00.000Z";
constexpr char kInsertSale[] =
    "INSERT INTO pending_sales (client_ref, payload_json, created_at, status) "
    "VALUES (?1, '{}', ?2, 'queued')";

// The old file in `journal_mode` with `sales` queued sales and as many
// queued customers, so that the run reads for a while after the sales.
void write_old(const fs::path& path, const char* journal_mode, int sales) {
  OldDatabase old(path);
  old.exec(fmt::format("PRAGMA journal_mode = {}", journal_mode));
  old.tables({"meta", "pending_sales", "pending_customers"});
  old.exec("BEGIN");
  for (int i = 0; i < sales; ++i) {
    old.row("pending_sales", {{"client_ref", fmt::format("old-s-{}", i)},
                              {"payload_json", R"({"lines":[{"product_id":"p-1","qty":1}]})"},
                              {"created_at", fmt::format("2024-05-01T09:{:02}:00.000Z", i % 60)},
                              {"status", "queued"}});
    old.row("pending_customers", {{"client_ref", fmt::format("old-c-{}", i)},
                                  {"local_id", fmt::format("local-{}", i)},
                                  {"name", "Customer"},
                                  {"created_at", "2024-05-01T09:00:00.000Z"},
                                  {"status", "queued"}});
  }
  old.exec("COMMIT");
}

// A plain connection of the old program's own, never creating the file.
Db old_program_connection(const fs::path& path, int busy_ms) {
  sqlite3* handle = nullptr;
  sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
  Db db(handle);
  sqlite3_busy_timeout(handle, busy_ms);
  return db;
}

// One queued sale, as the old program saves it; true when its commit returned.
bool save_sale(Db& db, const std::string& client_ref) {
  auto insert = db.prepare(kInsertSale);
  if (!insert) return false;
  return insert->bind(1, client_ref).bind(2, "2025-01-01T00:00:00.000Z").run().has_value();
}

int64_t queued_sales_in(const fs::path& path) {
  Db db = old_program_connection(path, 0);
  EXPECT_EQ(test::text_of(db, "PRAGMA integrity_check"), "ok") << path;
  return test::scalar(db, "SELECT count(*) FROM pending_sales WHERE status = 'queued'");
}

std::set<std::string> imported_refs(Db& store) {
  std::vector<std::string> refs =
      test::lines_of(store, "SELECT client_ref FROM outbox WHERE kind = 'pos_sale'");
  return {refs.begin(), refs.end()};
}

enum class Writer {
  KeptOpen,  // one connection for the whole run, as a running program keeps it
  PerSale,   // a connection opened and closed for each sale
};

// The old program saving sales in a loop on its own thread, from before the
// run until a little after it: it notes each sale whose commit returned
// before the run answered.
class SavingLoop {
 public:
  SavingLoop(fs::path path, Writer writer) : path_(std::move(path)), writer_(writer) {
    thread_ = std::thread([this] { loop(); });
    while (saved_.load() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Called the moment the run answered.
  void run_answered() { answered_.store(true); }

  // Stops the loop and answers the sales saved before the run answered.
  std::vector<std::string> stop() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stopping_.store(true);
    thread_.join();
    return before_;
  }

 private:
  void loop() {
    Db kept;
    if (writer_ == Writer::KeptOpen) kept = old_program_connection(path_, 20);
    for (int i = 0; !stopping_.load(); ++i) {
      const std::string ref = fmt::format("late-s-{}", i);
      bool saved = false;
      if (writer_ == Writer::KeptOpen) {
        saved = save_sale(kept, ref);
      } else {
        Db own = old_program_connection(path_, 20);
        saved = own && save_sale(own, ref);
      }  // closed before the pause
      if (saved && !answered_.load()) before_.push_back(ref);
      if (saved) saved_.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  fs::path path_;
  Writer writer_;
  std::atomic<bool> answered_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int> saved_{0};
  std::vector<std::string> before_;  // read only after the thread ended
  std::thread thread_;
};

TEST(ImportWhileTheOldProgramWrites, EverySaleSavedBeforeTheRunAnsweredIsImportedOrNothingMoves) {
  struct Case {
    const char* journal_mode;
    Writer writer;
  };
  const Case cases[] = {
      {"DELETE", Writer::KeptOpen},
      {"WAL", Writer::PerSale},
  };
  constexpr int kRounds = 4;
  constexpr int kOldSales = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.journal_mode);
    int imported_rounds = 0;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      TempDir dir;
      const fs::path path = dir / "qzt.db";
      write_old(path, c.journal_mode, kOldSales);
      Db store = test::migrated_memory_db();

      SavingLoop loop(path, c.writer);
      auto result = import_legacy(path, store, "b-caller", kNow, true);
      loop.run_answered();
      const std::vector<std::string> saved_before = loop.stop();

      if (!result) {
        EXPECT_EQ(result.error(), kLegacyStillOpenText);
        EXPECT_TRUE(fs::exists(path));
        EXPECT_EQ(test::scalar(store, "SELECT count(*) FROM outbox"), 0);
        continue;
      }
      ++imported_rounds;
      const std::set<std::string> imported = imported_refs(store);
      for (const std::string& ref : saved_before) {
        EXPECT_TRUE(imported.contains(ref)) << ref << " was saved before the import answered";
      }
      // Nothing reached the renamed file after the run let go of it.
      EXPECT_FALSE(fs::exists(path));
      EXPECT_EQ(queued_sales_in(dir / "qzt.db.migrated"), result->sales);
    }
    EXPECT_GT(imported_rounds, 0) << "the run never got the file";
  }
}

// The old program taking its file's exclusive lock in the middle of the run,
// as it does to commit in rollback mode: the moment the run starts reading
// its queued customers, on the run's own connection (found among every new
// connection by its file's name), another connection asks for the lock at
// once. The run holds the file from its first read, so the lock is refused
// and the run goes on; it never answers SQLite's "database is locked".
namespace mid_run {

std::string old_file;    // the file whose connection is watched
Db* intruder = nullptr;  // the other connection, which keeps the lock it got
bool lock_taken = false;

int on_statement(unsigned, void*, void*, void* sql) {
  if (intruder && std::string_view(static_cast<const char*>(sql)).find("FROM pending_customers") !=
                      std::string_view::npos) {
    lock_taken = intruder->exec("BEGIN EXCLUSIVE").has_value();
  }
  return 0;
}

int watch(sqlite3* db, const char**, const void*) {
  const char* name = sqlite3_db_filename(db, "main");
  if (name && old_file == name) sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_statement, nullptr);
  return SQLITE_OK;
}

}  // namespace mid_run

TEST(ImportWhileTheOldProgramWrites, ALockTakenDuringTheRunIsRefusedAndTheRunGoesOn) {
  TempDir dir;
  const fs::path path = dir / "qzt.db";
  write_old(path, "DELETE", 20);
  Db intruder = old_program_connection(path, 0);
  mid_run::old_file = fs::weakly_canonical(path).string();
  mid_run::intruder = &intruder;
  using Entry = void (*)();
  sqlite3_auto_extension(reinterpret_cast<Entry>(mid_run::watch));

  Db store = test::migrated_memory_db();
  auto result = import_legacy(path, store, "b-caller", kNow, true);
  sqlite3_cancel_auto_extension(reinterpret_cast<Entry>(mid_run::watch));
  mid_run::intruder = nullptr;
  if (mid_run::lock_taken) (void)intruder.exec("ROLLBACK");

  EXPECT_FALSE(mid_run::lock_taken);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->sales, 20);
  EXPECT_EQ(result->other_writes, 20);
}

// A connection that holds the old file open in WAL mode, reading now and then,
// is the old program still running: it could write after the run let go.
TEST(ImportWhileTheOldProgramWrites, AWalFileThatAnotherConnectionHoldsOpenIsNotImported) {
  TempDir dir;
  const fs::path path = dir / "qzt.db";
  write_old(path, "WAL", 5);
  Db reader = old_program_connection(path, 0);
  ASSERT_EQ(test::scalar(reader, "SELECT count(*) FROM pending_sales"), 5);

  Db store = test::migrated_memory_db();
  auto result = import_legacy(path, store, "b-caller", kNow, true);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kLegacyStillOpenText);
  EXPECT_EQ(test::scalar(store, "SELECT count(*) FROM outbox"), 0);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(dir / "qzt.db.migrated"));
}

// A connection opened before the run, that had not read yet (a program
// starting meanwhile), writes after it: the write fails instead of landing in
// the renamed file or in a new WAL beside it, in either journal mode. A WAL
// that still held the last sales when the run began is in the renamed file,
// which opens whole on its own.
TEST(ImportWhileTheOldProgramWrites, AWriteAfterTheRunFailsAndTheRenamedFileHoldsEverySale) {
  struct Case {
    const char* journal_mode;
    bool sales_left_in_wal;
  };
  const Case cases[] = {{"DELETE", false}, {"WAL", false}, {"WAL", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.journal_mode, c.sales_left_in_wal));
    TempDir dir;
    const fs::path path = dir / "qzt.db";
    write_old(path, c.journal_mode, 20);
    if (c.sales_left_in_wal) {
      // A program killed after these commits: its sales are only in the WAL.
      Db last = old_program_connection(path, 0);
      sqlite3_db_config(last.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      for (int i = 0; i < 5; ++i) ASSERT_TRUE(save_sale(last, fmt::format("wal-s-{}", i)));
    }
    Db late = old_program_connection(path, 0);

    Db store = test::migrated_memory_db();
    auto result = import_legacy(path, store, "b-caller", kNow, true);
    ASSERT_TRUE(result.has_value()) << result.error();
    const int64_t expected = c.sales_left_in_wal ? 25 : 20;
    EXPECT_EQ(result->sales, expected);

    EXPECT_FALSE(save_sale(late, "after-the-run"));
    late = Db();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    for (const std::string& name : left) EXPECT_TRUE(name.ends_with(".migrated")) << name;
    EXPECT_EQ(queued_sales_in(dir / "qzt.db.migrated"), expected);
  }
}

}  // namespace
}  // namespace qzt
