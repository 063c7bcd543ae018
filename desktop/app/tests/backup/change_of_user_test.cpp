// Backups, exports and the backup status while two users sign in in turn:
// every file, and every status, is of one session, its header naming the
// user and business whose rows it holds, its name and mirror folder those of
// that business and that user's filing settings.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/backup/live_backup.h"
#include "backup/backup_fixture.h"
#include "db/meta.h"
#include "db/meta_keys.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One user with a store of their own: the rows name the user, and their
// filing settings put the mirror under a root of their own.
struct Someone {
  std::string user;
  std::string business;  // its id; the name is "Shop " + the id
  uint64_t products;     // so that a status's counts tell the stores apart
  fs::path filing_root;
};

class BackupsAcrossUsers : public testing::BackupFixture {
 protected:
  CurrentSession session_of(const Someone& who) {
    ActiveBusiness business = testing::test_business(who.business);
    business.name = "Shop " + who.business;
    CurrentSession session(
        "http://127.0.0.1:1/v1", User{who.user, who.user + "@example.com", {}, {}},
        std::string("token-1"), std::move(business), testing::migrated_memory_store());
    auto db = session.db.lock();
    for (uint64_t i = 0; i < who.products; ++i) {
      test::exec_ok(*db,
                    "INSERT INTO products (id, business_id, name, price_minor, currency) "
                    "VALUES ('p-of-" +
                        who.user + "-" + std::to_string(i) + "', '" + who.business +
                        "', 'Tea', 2500, 'UGX')");
    }
    const json settings = {{"root_dir", who.filing_root.string()}};
    EXPECT_TRUE(meta_set(*db, meta_key::kDeviceFiling, settings.dump()).has_value());
    return session;
  }

  // The user whose rows the SQL text holds, by the header's user_id, and
  // whether those are the only rows in it; "" for a text that is not one
  // user's export.
  static std::string owner_of(const std::string& text, const std::vector<Someone>& people) {
    for (const Someone& who : people) {
      const bool named = text.find("('user_id', '" + who.user + "')") != std::string::npos;
      const bool rows = text.find("'p-of-" + who.user + "-") != std::string::npos;
      if (named != rows) return "";  // a header of one and the rows of another
      if (named) return who.user;
    }
    return "";
  }
};

TEST_F(BackupsAcrossUsers, EachFileAndStatusIsOfOneSessionWhileUsersChange) {
  const std::vector<Someone> people = {
      {"user-a", "biz-a", 1, home_.path() / "filed-a"},
      {"user-b", "biz-b", 2, home_.path() / "filed-b"},
  };
  std::vector<CurrentSession> sessions;
  for (const Someone& who : people) sessions.push_back(session_of(who));
  set_session(state(), sessions[0]);

  std::atomic<bool> done{false};
  std::thread turns([&] {
    for (size_t i = 0; !done.load(); ++i) set_session(state(), sessions[i % 2]);
  });

  int backups = 0, exports = 0, statuses = 0, mismatched = 0;
  const auto person = [&](const std::string& user) -> const Someone& {
    return user == people[0].user ? people[0] : people[1];
  };
  for (int round = 0; round < 150; ++round) {
    // A live backup, then its live file and mirror copy.
    if (auto status = run_live_backup(*app_)) {
      ++backups;
      const std::string text = testing::read_file(status->live_path).value_or("");
      const std::string owner = owner_of(text, people);
      const bool named_for =
          !owner.empty() && fs::path(status->live_path).filename() ==
                                "qzt-shop-" + person(owner).business + "-live.sql";
      const bool mirrored_for =
          owner.empty() || !status->mirror_path ||
          status->mirror_path->starts_with(person(owner).filing_root.string() + "/");
      if (!named_for || !mirrored_for || status->counts.products != person(owner).products) {
        ++mismatched;
        ADD_FAILURE() << "backup " << status->live_path << " held " << owner;
      }
    }
    // An export to a path the user chose.
    const fs::path target = home_.path() / ("export-" + std::to_string(round) + ".sql");
    if (auto answer = call_with("backup_export_sql", {{"path", target.string()}}); answer.ok) {
      ++exports;
      if (owner_of(testing::read_file(target).value_or(""), people).empty()) {
        ++mismatched;
        ADD_FAILURE() << "export " << target << " mixes users";
      }
    }
    // The status names the live file of the store it counted.
    if (auto answer = call("backup_status"); answer.ok) {
      ++statuses;
      const json status = json::parse(answer.text);
      const std::string live = fs::path(status["live_path"].get<std::string>()).filename();
      const int products = status["counts"]["products"].get<int>();
      const bool agrees = (live == "qzt-shop-biz-a-live.sql" && products == 1) ||
                          (live == "qzt-shop-biz-b-live.sql" && products == 2);
      if (!agrees) {
        ++mismatched;
        ADD_FAILURE() << "status of " << live << " counted " << products << " products";
      }
    }
  }
  done.store(true);
  turns.join();
  EXPECT_EQ(mismatched, 0);
  // Each kind ran often enough under both users to mean something.
  EXPECT_GT(backups, 50);
  EXPECT_GT(exports, 50);
  EXPECT_GT(statuses, 50);
}

// A backup made for a session that has ended meanwhile (signed out, then
// another user signed in) is written, and answered to its caller, but its
// status never reaches the page, which by then shows the next user.
TEST_F(BackupsAcrossUsers, TheStatusOfAnEndedSessionsBackupIsNotSentToThePage) {
  const Someone first{"user-a", "biz-a", 1, home_.path() / "filed-a"};
  const Someone next{"user-b", "biz-b", 2, home_.path() / "filed-b"};
  const CurrentSession ended = session_of(first);
  set_session(state(), ended);
  set_session(state(), std::nullopt);
  set_session(state(), session_of(next));

  auto status = run_live_backup(*app_, ended);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(owner_of(testing::read_file(status->live_path).value_or(""), {first, next}), "user-a");
  EXPECT_TRUE(shell_.events_named(kSqlBackupEvent).empty());

  auto current = run_live_backup(*app_);
  ASSERT_TRUE(current.has_value()) << current.error();
  const auto events = shell_.events_named(kSqlBackupEvent);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::parse(events[0].payload_json)["counts"]["products"], 2);
}

// A backup command begun by one user and answered after another signed in
// answers that the session changed, without the first user's paths and
// counts: the session changes here while the command's job is inside the
// first user's store (at its first step there after the guard).
TEST_F(BackupsAcrossUsers, ABackupWhoseSessionEndedBeforeItAnsweredSaysSo) {
  const Someone first{"user-a", "biz-a", 1, home_.path() / "filed-a"};
  const Someone next{"user-b", "biz-b", 2, home_.path() / "filed-b"};
  const CurrentSession first_session = session_of(first);
  const CurrentSession next_session = session_of(next);
  struct Switch {
    AppState* state;
    const CurrentSession* to;
    bool done = false;
  };
  // backup_status first with no live file (it makes one), then with one.
  for (const char* command : {"backup_status", "backup_status", "backup_run_now"}) {
    SCOPED_TRACE(command);
    set_session(state(), first_session);
    Switch change{&state(), &next_session};
    sqlite3* handle = first_session.db.lock()->handle();
    sqlite3_progress_handler(
        handle, 1,
        [](void* context) {
          auto* s = static_cast<Switch*>(context);
          if (!std::exchange(s->done, true)) set_session(*s->state, *s->to);
          return 0;
        },
        &change);
    const auto answer = call(command);
    sqlite3_progress_handler(handle, 0, nullptr, nullptr);
    EXPECT_TRUE(change.done);
    EXPECT_FALSE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, kSessionChangedText);
    EXPECT_TRUE(shell_.events_named(kSqlBackupEvent).empty());
  }
  // The next user's own backup answers as ever.
  const auto current = call("backup_run_now");
  ASSERT_TRUE(current.ok) << current.text;
  EXPECT_EQ(json::parse(current.text)["counts"]["products"], 2);
}

}  // namespace
}  // namespace qzt
