// The backup commands as the interface calls them: their checks in order,
// what a success writes, records and sends, and that a failure does none of
// it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/backup/backup_info.h"
#include "app/backup/live_backup.h"
#include "app/filing/save_document.h"
#include "backup/backup_fixture.h"
#include "backup/export.h"
#include "backup/import.h"
#include "clock.h"
#include "db/meta.h"
#include "support/db_helpers.h"
#include "support/fake_clock.h"
#include "support/file_size_limit.h"
#include "support/legacy_db.h"
#include "support/migrated_store.h"
#include "support/temp_dir.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::mode_of;
using testing::read_file;
using testing::write_file;

using BackupCommands = testing::BackupFixture;

// Nobody is signed in while the table runs, so each answer tells how far its command got. An
// answer about the path or the file shows that this check came first; a signed-out answer for
// "x.sql" or "readable.sql" shows that the path or file had already passed.
TEST_F(BackupCommands, ThePathOrTheFileIsCheckedBeforeTheSession) {
  const fs::path readable = data_dir() / "readable.sql";
  write_file(readable, "BEGIN;");
  const fs::path not_utf8 = data_dir() / "latin1.sql";
  // In UTF-8 the byte E9 opens a three-byte sequence, but the closing quote follows it here, so
  // the text is malformed. The quote also ends the hex escape for the C++ compiler.
  write_file(not_utf8, "INSERT INTO meta VALUES ('caf\xE9', 'x');");
  struct Case {
    const char* command;
    std::string path;
    std::string answer;
  } cases[] = {
      {"backup_export_sql", " \t ", "Choose where to save the SQL export first."},
      {"backup_export_sql", (data_dir() / "x.sql").string(), "You're signed out."},
      {"backup_import_sql", "  " + (data_dir() / "missing.sql").string() + " ",
       "Couldn't read " + (data_dir() / "missing.sql").string() +
           ": No such file or directory (os error 2)"},
      {"backup_import_sql", data_dir().string(),
       "Couldn't read " + data_dir().string() + ": Is a directory (os error 21)"},
      {"backup_import_sql", not_utf8.string(),
       "Couldn't read " + not_utf8.string() + ": the file is not UTF-8 text"},
      {"backup_import_sql", readable.string(), "You're signed out."},
      {"backup_status", "", "You're signed out."},
      {"backup_run_now", "", "Sign in first to create a local SQL backup."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.path);
    // Every case sends a path, the two commands without one included; for them it is the empty
    // string and the answer is still about the session.
    auto answer = call_with(c.command, json{{"path", c.path}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.answer);
  }
  // The loop never calls steps(), so this one look covers every refusal in the table.
  EXPECT_TRUE(steps().empty());
  EXPECT_FALSE(fs::exists(data_dir() / "x.sql"));
  // Signed in, an empty path is still the first answer.
  sign_in();
  EXPECT_EQ(call_with("backup_export_sql", json{{"path", ""}}).text,
            "Choose where to save the SQL export first.");
}

TEST_F(BackupCommands, AnExportIsWrittenWholeRecordedAndAnnounced) {
  sign_in_with_rows();
  // Neither "chosen" nor "deep" exists yet: the command has to create the folders on the way to
  // the file.
  const fs::path target = home_.path() / "chosen" / "deep" / "shop.sql";
  // The blanks before the path and the newline after it must be trimmed; the entry below names the
  // bare path.
  auto answer = call_with("backup_export_sql", json{{"path", "  " + target.string() + "\n"}});
  ASSERT_TRUE(answer.ok) << answer.text;
  const json entry = json::parse(answer.text);
  const auto text = read_file(target);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(mode_of(target), 0600);
  EXPECT_NE(text->find("-- Business ID   : biz-1\n"), std::string::npos);
  EXPECT_NE(text->find("VALUES ('p-1', 'biz-1', 'Tea'"), std::string::npos);
  // The store holds rows of biz-2 as well, as the export without a business in the next test
  // shows. It is the session's business that keeps them out of this file.
  EXPECT_EQ(text->find("'biz-2'"), std::string::npos);
  EXPECT_EQ(entry["path"], target.string());
  EXPECT_EQ(entry["folder"], target.parent_path().string());
  EXPECT_EQ(entry["filename"], "shop.sql");
  EXPECT_EQ(entry["activity"], "documents");
  EXPECT_EQ(entry["activity_folder"], "SQL Backups");
  EXPECT_EQ(entry["bytes"], text->size());
  const std::string saved_at = entry["saved_at"];
  // The entry's time and the header's must be the same value. Two separate readings of the clock
  // could differ, and the entry would then no longer match its file.
  EXPECT_NE(text->find("-- Generated UTC : " + saved_at + "\n"), std::string::npos);
  // The event carries the answer's own text, byte for byte, so the page can treat an announced
  // save and an answered one alike.
  EXPECT_EQ(saved_events(), std::vector<std::string>{answer.text});
  EXPECT_EQ(recent_paths(), std::vector<std::string>{target.string()});
  // No wake and no session event follow.
  EXPECT_EQ(steps(), std::vector<std::string>{"event qzt:file-saved after sync 0, backup 0"});
  // Again to the same path, made readable by others meanwhile: replaced,
  // owner-only again, listed once.
  ::chmod(target.c_str(), 0644);
  auto again = call_with("backup_export_sql", json{{"path", target.string()}});
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(mode_of(target), 0600);
  EXPECT_EQ(recent_paths(), std::vector<std::string>{target.string()});
  // The folder holds nothing beside the export, so the replacement left no temporary file behind.
  EXPECT_EQ(test::file_names(target.parent_path()), std::vector<std::string>{"shop.sql"});
}

// The session's business is the export's filter. With none, rows of both businesses are written
// and the header drops its business lines, since no single business could be named there.
TEST_F(BackupCommands, WithoutABusinessTheExportHoldsEveryBusiness) {
  sign_in_with_rows(std::nullopt);
  const fs::path target = home_.path() / "all.sql";
  auto answer = call_with("backup_export_sql", json{{"path", target.string()}});
  ASSERT_TRUE(answer.ok) << answer.text;
  const auto text = read_file(target).value_or("");
  EXPECT_NE(text.find("'biz-1'"), std::string::npos);
  EXPECT_NE(text.find("'biz-2'"), std::string::npos);
  EXPECT_EQ(text.find("-- Business"), std::string::npos);
  EXPECT_EQ(saved_events().size(), 1u);
}

TEST_F(BackupCommands, AFailedExportKeepsTheOldFileAndRecordsNothing) {
  sign_in_with_rows();
  const fs::path target = home_.path() / "shop.sql";
  write_file(target, "the export of last week");
  std::string answer_text;
  {
    // The limit lasts until the end of this block. The answer's text is copied out so that the
    // comparisons and the later exports run without it.
    test::FileSizeLimit limit(200);  // the export is larger
    auto answer = call_with("backup_export_sql", json{{"path", target.string()}});
    EXPECT_FALSE(answer.ok);
    answer_text = answer.text;
  }
  EXPECT_EQ(answer_text, "Couldn't write " + target.string() + ": File too large (os error 27)");
  EXPECT_EQ(read_file(target), "the export of last week");
  EXPECT_EQ(test::file_names(home_.path()),
            std::vector<std::string>{"shop.sql"});  // no temporary file
  // A value the export cannot read, after part of the text was written.
  {
    // The session is fetched from the state because the command will export that same store. The
    // lock goes back at the end of the block, before the command is called.
    auto session = current_session(state());
    auto db = session->db.lock();
    // SQLite keeps 2.5 as a REAL even in a column declared INTEGER, because it cannot become a
    // whole number without loss. The export expects an integer there and fails on reaching this
    // row.
    test::exec_ok(*db, "UPDATE customers SET credit_balance_minor = 2.5 WHERE id = 'c-1'");
  }
  auto unreadable = call_with("backup_export_sql", json{{"path", target.string()}});
  EXPECT_FALSE(unreadable.ok);
  EXPECT_TRUE(unreadable.text.starts_with("local database: Invalid column type Real"))
      << unreadable.text;
  // The old text survives although part of the new one had been produced: the target is replaced
  // only by a complete export.
  EXPECT_EQ(read_file(target), "the export of last week");
  EXPECT_EQ(test::file_names(home_.path()), std::vector<std::string>{"shop.sql"});
  // A file where a folder of the path should be.
  write_file(home_.path() / "blocked", "");
  // "blocked" is an empty file, so the parent folder of "x.sql" cannot be made. The command fails
  // at the folder, before there is a file to write.
  auto blocked =
      call_with("backup_export_sql", json{{"path", (home_.path() / "blocked" / "x.sql").string()}});
  EXPECT_EQ(blocked.text, "Couldn't create folder: File exists (os error 17)");
  // Checked once at the end, these three lines cover the size limit, the unreadable value and the
  // blocked folder together.
  EXPECT_TRUE(recent_paths().empty());
  EXPECT_TRUE(saved_events().empty());
  EXPECT_TRUE(steps().empty());
}

TEST_F(BackupCommands, AnImportWakesTheBackupThenTheSyncAndSendsTheSession) {
  // A file exported from another computer's store.
  sign_in_with_rows();
  const fs::path file = home_.path() / "from-elsewhere.sql";
  // The export is made from the filled store first; the sign-in after it then puts an empty store
  // in its place, so whatever the import reports must have come from the file. The export's own
  // event is dropped before the import, or it would show up among the import's steps.
  ASSERT_TRUE(call_with("backup_export_sql", json{{"path", file.string()}}).ok);
  sign_in();  // an empty store of the same business
  (void)steps();
  auto answer = call_with("backup_import_sql", json{{"path", " " + file.string() + " "}});
  ASSERT_TRUE(answer.ok) << answer.text;
  const json result = json::parse(answer.text);
  EXPECT_EQ(result["report"]["business_id"], "biz-1");
  EXPECT_EQ(result["report"]["business_name"], "Corner Shop");
  // The filled store's rows for biz-1 come over: one product and one sale still queued. The queued
  // row is why an import has to wake the sync.
  EXPECT_EQ(result["report"]["counts"]["products"], 1);
  EXPECT_EQ(result["report"]["counts"]["queued_outbox"], 1);
  // The comparison is of parsed JSON: the order of the snapshots counts, the order of keys inside
  // one body does not. A snapshot without a usable body is answered as null and does not fail the
  // import.
  EXPECT_EQ(result["snapshots"], json::parse(R"([["/broken",null],["/reports",{"a":2,"b":1}]])"));
  // The counts in the text are the wakes seen when the event was sent: one of each, so both had
  // happened before the page heard of the new session.
  EXPECT_EQ(steps(), std::vector<std::string>{"event session after sync 1, backup 1"});
  auto session = current_session(state());
  auto db = session->db.lock();
  // The import also records whose catalogue the store now holds.
  EXPECT_EQ(meta_get(*db, "catalog_business_id").value(), "biz-1");
}

TEST_F(BackupCommands, WithoutABusinessTheImportFollowsTheFilesBusiness) {
  const fs::path file = home_.path() / "other.sql";
  // The business comes from the qzt_backup_info row. The two snapshots belong to different
  // businesses, so the result shows which one was followed: "/x" of biz-2 is answered and "/y" of
  // biz-1 is not.
  write_file(file,
             "CREATE TABLE IF NOT EXISTS qzt_backup_info (key TEXT PRIMARY KEY, value TEXT);\n"
             "INSERT INTO qzt_backup_info VALUES ('business_id', 'biz-2');\n"
             "INSERT INTO api_snapshots VALUES ('biz-2', '/x', '{\"n\":1}', 't');\n"
             "INSERT INTO api_snapshots VALUES ('biz-1', '/y', '{}', 't');\n");
  sign_in(std::nullopt);
  auto answer = call_with("backup_import_sql", json{{"path", file.string()}});
  ASSERT_TRUE(answer.ok) << answer.text;
  const json result = json::parse(answer.text);
  EXPECT_EQ(result["report"]["business_id"], "biz-2");
  // The file has no name for its business, and the report says null instead of making one up.
  EXPECT_EQ(result["report"]["business_name"], nullptr);
  EXPECT_EQ(result["snapshots"], json::parse(R"([["/x",{"n":1}]])"));
  auto session = current_session(state());
  auto db = session->db.lock();
  EXPECT_EQ(meta_get(*db, "catalog_business_id").value(), "biz-2");
}

// The first statement is acceptable and the second is refused, so the test can tell a rollback
// from a mere stop: had the import just stopped, the row from statement #1 would remain.
TEST_F(BackupCommands, ARefusedImportChangesNothingWakesNothingAndSendsNothing) {
  sign_in_with_rows();
  const fs::path file = home_.path() / "evil.sql";
  write_file(file,
             "INSERT INTO meta VALUES ('x', 'y');\n"
             "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, "
             "created_at) VALUES ('dsk-9', 'biz-1', 'pos_sale', 'POST', '@evil.example/x', '{}', "
             "'t');\n");
  auto answer = call_with("backup_import_sql", json{{"path", file.string()}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text,
            "SQL import failed on statement #2: an outbox row must be a POST to a path this "
            "program queues, not POST @evil.example/x");
  EXPECT_TRUE(steps().empty());
  auto session = current_session(state());
  auto db = session->db.lock();
  // The outer value() is the read having succeeded, the inner nullopt is the missing row:
  // statement #1 was undone.
  EXPECT_EQ(meta_get(*db, "x").value(), std::nullopt);
  // The one row is the sale queued by the sign-in helper, still there and still alone.
  EXPECT_EQ(test::scalar(*db, "SELECT count(*) FROM outbox"), 1);
}

// What the program writes, its own import takes back: a store filled through
// every writer, with ids that are one path segment but hold "..", "%" and
// escapes, exports, imports into an empty store and exports again byte for
// byte.
TEST_F(BackupCommands, AStoreFilledByEveryWriterComesBackWholeThroughItsBackup) {
  sign_in();
  // Returns the outcome so that the caller can wrap it in ASSERT_TRUE and stop the test.
  // GoogleTest's ASSERT macros cannot be used inside this lambda, because it returns a value.
  const auto ok = [&](std::string_view command, const json& args) {
    auto answer = call_with(command, args);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
    return answer.ok;
  };
  {
    auto db = current_session(state())->db.lock();
    // The charge below names CASH as its money location, so the row has to exist first.
    test::exec_ok(*db,
                  "INSERT INTO money_locations (id, business_id, type, label, currency,"
                  " sort_order) VALUES ('CASH', 'biz-1', 'cash', 'Cash', 'UGX', 0)");
  }
  const json scones = {{"id", "local-prod-1"}, {"name", "Scones"},    {"price_minor", 500},
                       {"currency", "UGX"},    {"track_stock", true}, {"available_qty", 5}};
  ASSERT_TRUE(
      ok("local_apply_mutation",
         {{"event",
           {{"method", "POST"}, {"path", "/products"}, {"result", scones}, {"isOffline", true}}}}));
  // Two scones at 500 come to 1000, which is exactly the amount tendered, and 2 of the 5 in stock
  // are sold.
  ASSERT_TRUE(ok("charge", json::parse(R"({"request":{"lines":[{"product_id":"local-prod-1",)"
                                       R"("qty":2}],"money_location_id":"CASH",)"
                                       R"("tendered_minor":1000}})")));
  // Three ids for three treatments: the first is remapped further down, the second has dots inside
  // a segment, and the third is already percent-escaped and must not be escaped again.
  for (const char* shift : {"local-shift-1", "a..b", "caf%C3%A9"}) {
    ASSERT_TRUE(
        ok("outbox_enqueue", {{"kind", "cash_movement"},
                              {"path", std::string("/pos/shifts/") + shift + "/cash-movements"},
                              {"payload", {{"amount_minor", 500}, {"direction", "in"}}}}));
  }
  ASSERT_TRUE(ok("hold_save", {{"label", "Table 1"},
                               {"customerName", "Ann"},
                               {"lines", {{{"product_id", "local-prod-1"}, {"qty", 1}}}}}));
  ASSERT_TRUE(ok("device_setting_set", {{"key", "theme"}, {"value", {{"dark", true}}}}));

  // The previous version's queue, with a shift id "a..b" and a product id
  // that needs escapes.
  const fs::path home = std::getenv("HOME");  // the environment's private one
  const fs::path old = home / ".config/qzt-desktop/qzt.db";
  fs::create_directories(old.parent_path());
  {
    // The block closes the old database before legacy_import opens it.
    test::OldDatabase legacy(old);
    legacy.tables({"pending_sales", "pending_stock_moves", "pending_cash_movements"});
    legacy.row("pending_sales", {{"client_ref", "old-s-1"},
                                 {"payload_json", R"({"lines":[]})"},
                                 {"created_at", "2024-05-01T09:00:00.000Z"},
                                 {"status", "queued"}});
    // The old row holds a product id and a kind but no path. The import builds the path from them,
    // and the space in "p 1" becomes %20: /products/p%201/stock-receipts.
    legacy.row("pending_stock_moves", {{"client_ref", "old-m-1"},
                                       {"product_id", "p 1"},
                                       {"kind", "receipt"},
                                       {"payload_json", R"({"qty":2})"},
                                       {"created_at", "2024-05-01T09:01:00.000Z"},
                                       {"status", "queued"}});
    legacy.row("pending_cash_movements", {{"client_ref", "old-k-1"},
                                          {"shift_id", "a..b"},
                                          {"payload_json", "{}"},
                                          {"created_at", "2024-05-01T09:02:00.000Z"},
                                          {"status", "queued"}});
  }
  ASSERT_TRUE(ok("legacy_import", json::object()));
  // The private home serves the whole process, so an old database left here would still be found
  // by tests that run later.
  fs::remove_all(home / ".config");

  json server = scones;
  server["id"] = "srv..1";
  ASSERT_TRUE(
      ok("local_remap_id", {{"oldId", "local-prod-1"}, {"newId", "srv..1"}, {"entity", server}}));
  // The remap must reach rows already queued: /pos/shifts/local-shift-1/cash-movements becomes
  // /pos/shifts/s..1/cash-movements, while the other two shifts keep their paths.
  ASSERT_TRUE(ok("local_remap_id", {{"oldId", "local-shift-1"}, {"newId", "s..1"}}));

  // One fixed header for both exports, time included. With a fresh time in each, the texts would
  // differ even if every row came back.
  BackupInfo info{
      "2.0.6", "2024-06-01T00:00:00.000Z", "u-1", "owner@example.com", "biz-1", "Corner Shop",
      "UGX"};
  std::string first;
  {
    auto db = current_session(state())->db.lock();
    // Seven rows in queue order: the charge, the three cash movements, then the old sale, stock
    // receipt and cash movement. The inner query sorts by id before the paths are joined.
    EXPECT_EQ(test::text_of(*db,
                            "SELECT group_concat(path, ' ') FROM (SELECT path FROM outbox"
                            " ORDER BY id)"),
              "/pos/sales /pos/shifts/s..1/cash-movements /pos/shifts/a..b/cash-movements"
              " /pos/shifts/caf%C3%A9/cash-movements /pos/sales /products/p%201/stock-receipts"
              " /pos/shifts/a..b/cash-movements");
    auto exported = export_sql(*db, info);
    ASSERT_TRUE(exported.has_value());
    first = std::move(*exported);
  }
  Db empty = test::migrated_memory_db();
  auto imported = import_sql(empty, first, "biz-1");
  ASSERT_TRUE(imported.has_value()) << imported.error();
  auto again = export_sql(empty, info);
  ASSERT_TRUE(again.has_value());
  // Compared inside EXPECT_TRUE, so a failure prints the second export once and not both long
  // texts.
  EXPECT_TRUE(*again == first) << *again;
}

TEST_F(BackupCommands, StatusMakesTheFirstBackupThenAnswersWithoutWriting) {
  sign_in_with_rows();
  auto first = call("backup_status");
  ASSERT_TRUE(first.ok) << first.text;
  const json status = json::parse(first.text);
  // The business name takes two forms: "corner-shop" in the file's name, and "Corner Shop"
  // unchanged as the mirror's folder.
  const fs::path live = backup_dir() / "qzt-corner-shop-live.sql";
  EXPECT_EQ(status["live_path"], live.string());
  EXPECT_GT(status["live_bytes"].get<uint64_t>(), 0u);
  const fs::path mirror =
      default_root() / "Corner Shop" / "SQL Backups" / "qzt-corner-shop-live.sql";
  EXPECT_EQ(status["mirror_path"], mirror.string());
  EXPECT_EQ(read_file(mirror), read_file(live));
  EXPECT_EQ(status["counts"]["products"], 1);
  EXPECT_EQ(mode_of(backup_dir()), 0700);
  EXPECT_EQ(steps(), std::vector<std::string>{"event qzt:sql-backup after sync 0, backup 0"});
  EXPECT_EQ(shell_.events_named("qzt:sql-backup").front().payload_json, first.text);
  // The second call only reads; a deleted mirror copy shows as null.
  fs::remove(mirror);
  auto second = call("backup_status");
  ASSERT_TRUE(second.ok) << second.text;
  const json again = json::parse(second.text);
  EXPECT_EQ(again["mirror_path"], nullptr);
  // The same size and time as before: the second answer describes the existing live file, not a
  // new backup.
  EXPECT_EQ(again["live_bytes"], status["live_bytes"]);
  EXPECT_EQ(again["last_updated_at"], status["last_updated_at"]);
  EXPECT_TRUE(steps().empty());
  EXPECT_FALSE(fs::exists(mirror));
}

TEST_F(BackupCommands, TheMirrorFolderFollowsTheFilingSettings) {
  sign_in();
  const fs::path root = home_.path() / "Filed";
  struct Case {
    const char* name;
    json settings;
    std::optional<std::string> business_name;
    std::optional<fs::path> mirror;
  } cases[] = {
      {"auto save off", {{"auto_save", false}}, "Corner Shop", std::nullopt},
      {"grouped by business", json::object(), "Corner Shop",
       default_root() / "Corner Shop" / "SQL Backups"},
      {"not grouped",
       {{"group_by_business", false}},
       "Corner Shop",
       default_root() / "SQL Backups"},
      {"a name with nothing safe in it", json::object(), " .. ", default_root() / "SQL Backups"},
      {"no business", json::object(), std::nullopt, default_root() / "SQL Backups"},
      {"a root of its own",
       {{"root_dir", root.string()}},
       "Shop/1",
       root / "Shop-1" / "SQL Backups"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_settings(c.settings);
    // A copy, so that each case can change the business without touching the session held by the
    // state.
    CurrentSession session = *current_session(state());
    session.business.reset();
    if (c.business_name) {
      session.business = testing::test_business();
      session.business->name = *c.business_name;
    }
    // nullopt stands for no mirror at all, as with auto save off. A name with no usable
    // characters, " .. ", loses its folder level, while "Shop/1" becomes "Shop-1" and so stays one
    // folder.
    EXPECT_EQ(mirror_backup_dir(state(), session), c.mirror);
  }
  // Working out the folder creates nothing on disk.
  EXPECT_FALSE(fs::exists(default_root()));
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(BackupCommands, RunNowWritesAndAnnouncesOrAnswersTheFailureAlone) {
  sign_in_with_rows();
  use_settings({{"auto_save", false}});
  auto answer = call("backup_run_now");
  ASSERT_TRUE(answer.ok) << answer.text;
  const json status = json::parse(answer.text);
  EXPECT_EQ(status["mirror_path"], nullptr);
  EXPECT_FALSE(fs::exists(default_root()));
  EXPECT_EQ(status["files"].size(), 2u);  // the live file and the day's copy
  EXPECT_EQ(steps(), std::vector<std::string>{"event qzt:sql-backup after sync 0, backup 0"});
  // A live file that cannot be replaced.
  fs::remove(backup_dir() / "qzt-corner-shop-live.sql");
  // A folder with something in it now stands at the live file's path, and a file cannot be renamed
  // over it. The earlier file had to go first, or the folder could not be created.
  fs::create_directories(backup_dir() / "qzt-corner-shop-live.sql" / "inside");
  auto failed = call("backup_run_now");
  EXPECT_FALSE(failed.ok);
  // rfind from position 0 tests for a prefix; the system's own error text after it is left open.
  EXPECT_EQ(
      failed.text.rfind(
          "Couldn't finalise " + (backup_dir() / "qzt-corner-shop-live.sql").string() + ": ", 0),
      0u)
      << failed.text;
  EXPECT_TRUE(steps().empty());
}

// A signed-in user's store comes with its snapshot reader: the export
// command reads there and does not wait for the store, and every file is the
// export that the store's own connection gives.
TEST_F(BackupCommands, OnTheSnapshotTheFilesAreTheStoresExportAndTheTillNeedNotWait) {
  // The fixed time makes the header's time equal in every export compared here, and gives the
  // day's copy its name, 2024-05-31. The clock is declared before the object that installs it, so
  // it outlives it.
  const FakeClock clock(Clock::WallTime(std::chrono::seconds(1717156800)));  // 2024-05-31T12:00Z
  const ScopedProcessClock fixed(clock);
  sign_in_with_rows_on_file();
  use_settings({{"auto_save", false}});
  // The reference text, read under the lock through the store's own connection. The lock is
  // released on return, which the test needs before it takes the lock itself.
  auto locked_export = [&] {
    const BackupInfo info = backup_info(*current_session(state()));
    auto session = current_session(state());
    auto db = session->db.lock();
    return export_sql(*db, info).value_or("export failed");
  };
  const std::string expected = locked_export();
  const fs::path target = home_.path() / "shop.sql";
  auto session = current_session(state());
  // The till is busy all along (held through a pointer: g++ 12 misreads an
  // optional lock as maybe uninitialised).
  auto till = std::make_unique<SharedDb::Lock>(session->db.lock());
  // Started asynchronously because this thread holds the store: the command needs it at its end,
  // and a plain call would wait for a lock that its own caller holds.
  auto answer = shell_.invoke_async("main", "backup_export_sql",
                                    json{{"path", target.string()}}.dump());
  // The file is in place before the command records it in the recent saves
  // (which takes the store). Only a regression waits out the limit: an
  // export that waits for the store's lock.
  bool written = false;
  // At most 12000 waits of 10 ms, about two minutes.
  for (int i = 0; i < 12000 && !written; ++i) {
    written = fs::exists(target);
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The lock must go before answer.get(): the command still has to record the save, and the two
  // would otherwise wait for each other.
  till.reset();
  EXPECT_TRUE(written) << "the export waited for the store's lock";
  auto exported = answer.get();
  ASSERT_TRUE(exported.ok) << exported.text;
  EXPECT_TRUE(read_file(target) == expected);
  // The export is in the recent saves now, a `meta` row of the next backup.
  const std::string next = locked_export();
  auto status = call("backup_run_now");
  ASSERT_TRUE(status.ok) << status.text;
  EXPECT_TRUE(read_file(backup_dir() / "qzt-corner-shop-live.sql") == next);
  EXPECT_TRUE(read_file(backup_dir() / "qzt-corner-shop-2024-05-31.sql") == next);
  EXPECT_EQ(json::parse(status.text)["counts"]["products"], 1);
}

}  // namespace
}  // namespace qzt
