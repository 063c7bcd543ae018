// The legacy commands through the dispatcher: the summary without a session,
// the import's checks in their order, its answer, and what follows it (the
// wakes and the event only after a success).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/command_steps.h"
#include "support/db_helpers.h"
#include "support/legacy_db.h"
#include "support/schema_store.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;

// Runs legacy_inspect and legacy_import against a sample database placed where the commands look
// for it under HOME. place_sample writes the file; sign_in sets the session and returns its
// database, so a test can look at the imported rows. The constructor and the destructor both clear
// the folder, so no test sees another's file. The steps show what a command set off, and stay
// empty after a refusal.
class LegacyCommands : public testing::CommandStepsFixture {
 protected:
  LegacyCommands() : home_(std::getenv("HOME")) { clear(); }
  ~LegacyCommands() override { clear(); }

  void clear() {
    // Errors go into a code instead of an exception, since the destructor calls this too and one
    // thrown there would end the process.
    std::error_code ignored;
    fs::remove_all(home_ / ".config", ignored);
  }

  // Where the old version kept its file in this private home.
  fs::path old_path() const { return home_ / ".config/qzt-desktop/qzt.db"; }
  fs::path place_sample() {
    fs::create_directories(old_path().parent_path());
    test::sample_legacy_db(old_path());
    return old_path();
  }

  // An empty business gives a session in which none is picked yet, which is a different case from
  // being signed out.
  SharedDb sign_in(std::optional<ActiveBusiness> business) {
    set_session(state(), testing::schema_session("http://127.0.0.1:1/v1", "token-1", business));
    return current_session(state())->db;
  }

  fs::path home_;
};

TEST_F(LegacyCommands, InspectWorksSignedOutAndAnswersNullWithoutAFile) {
  auto none = call("legacy_inspect");
  ASSERT_TRUE(none.ok) << none.text;
  EXPECT_EQ(none.text, "null");

  place_sample();
  auto summary = call("legacy_inspect");
  ASSERT_TRUE(summary.ok) << summary.text;
  EXPECT_EQ(summary.text, R"({"path":")" + old_path().string() +
                              R"(","queued_sales":2,"queued_other":5,"failed":1,"held":1,)"
                              R"("printer":"127.0.0.1:9101","signed_in_as":"owner@old.example",)"
                              R"("business_id":"b-old"})");

  // The file exists but can't be read as a database, so the answer is an error and not the null of
  // a missing file.
  testing::write_file(old_path(), "plain text, no database");
  auto refused = call("legacy_inspect");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "That file isn't a v0.37 database.");
  EXPECT_EQ(steps(), std::vector<std::string>{});
}

TEST_F(LegacyCommands, ImportLooksForTheFileBeforeTheSessionAndTheBusiness) {
  struct Case {
    const char* name;
    bool file;
    // Two levels: an empty outer value means no session, an empty inner one a session without a
    // business. The last case therefore spells out the inner type, as a bare nullopt would mean
    // signed out.
    std::optional<std::optional<ActiveBusiness>> session;  // none: signed out
    const char* text;
  };
  const Case cases[] = {
      {"no file, signed out", false, std::nullopt,
       "The old QZT Desktop's data isn't on this computer."},
      {"no file, business picked", false, testing::test_business("b-old"),
       "The old QZT Desktop's data isn't on this computer."},
      {"signed out", true, std::nullopt, "You're signed out."},
      {"no business", true, std::optional<ActiveBusiness>(), "Pick a business first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through all the cases, so each round removes the file and the session that
    // the one before may have left.
    clear();
    if (c.file) place_sample();
    set_session(state(), std::nullopt);
    if (c.session) sign_in(*c.session);
    auto answer = call("legacy_import");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.text);
    EXPECT_EQ(steps(), std::vector<std::string>{});
    // A refused import leaves the old file where it was, ready for another try.
    EXPECT_EQ(fs::exists(old_path()), c.file);
  }
}

TEST_F(LegacyCommands, ImportAnswersTheResultThenWakesSyncAndBackupAndSendsTheEvent) {
  place_sample();
  SharedDb db = sign_in(testing::test_business("b-old"));
  auto answer = call("legacy_import");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, R"({"sales":2,"other_writes":5,"held":1,"printer":true,)"
                         R"("already_here":0,"skipped":0,"renamed_to":")" +
                             old_path().string() + R"(.migrated"})");
  // One step in all: the counts in it show that sync and backup had each been woken once by the
  // time the event went out.
  EXPECT_EQ(steps(), std::vector<std::string>{"event session after sync 1, backup 1"});
  // The event shows the longer queue: b-old's six rows, not b-other's sale.
  auto status = nlohmann::json::parse(shell_.events_named("session").back().payload_json);
  // The 2 sales and 5 other writes make 7 rows; without the one of b-other, 6 are left.
  EXPECT_EQ(status["queue"]["queued"], 6);
  // The oldest is the row queued first: the old sale of 09:05, which the
  // import queues before the customer of 09:00.
  EXPECT_EQ(status["queue"]["oldest_queued_at"], "2024-05-01T09:05:00.000Z");
  // The time of the import varies, so only its length is checked: "2024-05-01T09:05:00.000Z" has
  // 24 characters.
  EXPECT_EQ(
      test::text_of(*db.lock(), "SELECT value FROM meta WHERE key = 'v037_imported_at'").size(),
      24u);

  // Renamed: the old file is no longer offered.
  EXPECT_EQ(call("legacy_inspect").text, "null");
  auto again = call("legacy_import");
  EXPECT_EQ(again.text, "The old QZT Desktop's data isn't on this computer.");
}

TEST_F(LegacyCommands, AFailedImportOrRenameWakesNothingAndSendsNoEvent) {
  place_sample();
  SharedDb db = sign_in(testing::test_business("b-old"));
  // A file can't be renamed over a directory, so this makes the last step fail after the rows are
  // in.
  fs::create_directories(old_path().string() + ".migrated/inside");
  auto renamed = call("legacy_import");
  EXPECT_FALSE(renamed.ok);
  EXPECT_EQ(renamed.text,
            "Imported, but couldn't rename the old file: Is a directory (os error 21)");
  EXPECT_EQ(steps(), std::vector<std::string>{});
  // The imported rows stay although the command answered with an error.
  EXPECT_EQ(test::scalar(*db.lock(), "SELECT count(*) FROM outbox"), 7);

  {
    // The block ends the life of this handle on the old file before the next import opens it.
    test::OldDatabase old(old_path());
    old.row("pending_sales", {{"client_ref", "old-s-9"},
                              {"payload_json", "{not json"},
                              {"created_at", "2024-05-01T09:30:00.000Z"},
                              {"status", "queued"}});
  }
  // The old file kept its name, so it is read again. The directory still blocks the rename, so
  // this other message shows that the import stopped earlier, at the broken row.
  auto unreadable = call("legacy_import");
  EXPECT_FALSE(unreadable.ok);
  EXPECT_EQ(unreadable.text, "A queued sale (old-s-9) is unreadable");
  EXPECT_EQ(steps(), std::vector<std::string>{});
  EXPECT_TRUE(shell_.events_named("session").empty());
}

}  // namespace
}  // namespace qzt
