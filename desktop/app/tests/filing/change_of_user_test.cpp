// Filing while two users sign in in turn: each filed document is of one
// session, under that user's filing root and business folder and in that
// user's recent saves, never in the other's.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "db/meta.h"
#include "db/meta_keys.h"
#include "filing/recent.h"
#include "support/filing_fixture.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;

class FilingAcrossUsers : public testing::FilingFixture {
 protected:
  // A user with a store of their own, a business named after them and
  // filing settings that put their documents under a root of their own.
  CurrentSession session_of(const std::string& user, const fs::path& root) {
    ActiveBusiness business = testing::test_business();
    business.name = "Shop " + user;
    CurrentSession session("http://127.0.0.1:1/v1", User{user, user + "@example.com", {}, {}},
                           std::string("token-1"), std::move(business),
                           testing::migrated_memory_store());
    const nlohmann::json settings = {{"root_dir", root.string()},
                                     {"custom_folders", {{"documents", "Papers " + user}}}};
    EXPECT_TRUE(meta_set(*session.db.lock(), meta_key::kDeviceFiling, settings.dump()).has_value());
    return session;
  }

  static bool listed_in(const CurrentSession& session, const std::string& path) {
    for (const SavedEntry& entry : read_recent_saves(*session.db.lock())) {
      if (entry.path == path) return true;
    }
    return false;
  }
};

TEST_F(FilingAcrossUsers, ADownloadIsFiledAndListedForOneUserWhileUsersChange) {
  const std::vector<std::string> users = {"a", "b"};
  std::vector<fs::path> roots;
  std::vector<CurrentSession> sessions;
  for (const std::string& user : users) {
    roots.push_back(home_.path() / ("filed-" + user));
    sessions.push_back(session_of(user, roots.back()));
  }
  set_session(state(), sessions[0]);

  std::atomic<bool> done{false};
  std::thread turns([&] {
    for (size_t i = 0; !done.load(); ++i) set_session(state(), sessions[i % 2]);
  });

  int saved[2] = {0, 0}, mismatched = 0;
  for (int round = 0; round < 300; ++round) {
    auto answer = call_with("filing_save_document",
                            {{"bytes", bytes_of("doc")},
                             {"suggestedName", "dl-" + std::to_string(round) + ".txt"},
                             {"activity", "documents"}});
    ASSERT_TRUE(answer.ok) << answer.text;
    const std::string path = nlohmann::json::parse(answer.text)["path"].get<std::string>();
    // The user whose root and business folder the file is under must list it,
    // and the other must not.
    int owner = -1;
    for (int who = 0; who < 2; ++who) {
      if (path.starts_with((roots[who] / ("Shop " + users[who])).string() + "/")) owner = who;
    }
    if (owner < 0 || !listed_in(sessions[owner], path) || listed_in(sessions[1 - owner], path)) {
      ++mismatched;
      continue;
    }
    ++saved[owner];
  }
  done.store(true);
  turns.join();
  EXPECT_EQ(mismatched, 0);
  // Both users filed often enough to mean something.
  EXPECT_GT(saved[0], 30);
  EXPECT_GT(saved[1], 30);
}

TEST_F(FilingAcrossUsers, AFileWrittenWhereTheUserChoseIsNamedAndListedForOneUser) {
  const std::vector<std::string> users = {"a", "b"};
  std::vector<CurrentSession> sessions;
  for (const std::string& user : users) {
    sessions.push_back(session_of(user, home_.path() / ("filed-" + user)));
  }
  set_session(state(), sessions[0]);

  std::atomic<bool> done{false};
  std::thread turns([&] {
    for (size_t i = 0; !done.load(); ++i) set_session(state(), sessions[i % 2]);
  });

  int saved[2] = {0, 0}, mismatched = 0;
  for (int round = 0; round < 300; ++round) {
    const fs::path target = home_.path() / "chosen" / ("doc-" + std::to_string(round) + ".txt");
    auto answer = call_with(
        "filing_write_explicit",
        {{"path", target.string()}, {"bytes", bytes_of("doc")}, {"activity", "documents"}});
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto entry = nlohmann::json::parse(answer.text);
    // The user whose list holds it named its folder by their own settings.
    int owner = -1;
    for (int who = 0; who < 2; ++who) {
      if (listed_in(sessions[who], target.string())) owner = owner < 0 ? who : 2;
    }
    if (owner < 0 || owner > 1 || entry["activity_folder"] != "Papers " + users[owner]) {
      ++mismatched;
      continue;
    }
    ++saved[owner];
  }
  done.store(true);
  turns.join();
  EXPECT_EQ(mismatched, 0);
  EXPECT_GT(saved[0], 30);
  EXPECT_GT(saved[1], 30);
}

TEST_F(FilingAcrossUsers, FoldersAreMadeUnderOneUsersRootForThatUsersBusiness) {
  const std::vector<std::string> users = {"a", "b"};
  std::vector<fs::path> roots;
  std::vector<CurrentSession> sessions;
  for (const std::string& user : users) {
    roots.push_back(home_.path() / ("filed-" + user));
    sessions.push_back(session_of(user, roots.back()));
  }
  set_session(state(), sessions[0]);

  std::atomic<bool> done{false};
  std::thread turns([&] {
    for (size_t i = 0; !done.load(); ++i) set_session(state(), sessions[i % 2]);
  });
  for (int round = 0; round < 200; ++round) {
    auto answer = call_with("filing_ensure_folders", nlohmann::json::object());
    ASSERT_TRUE(answer.ok) << answer.text;
  }
  done.store(true);
  turns.join();

  // Each root holds its own user's business folder and never the other's.
  for (int who = 0; who < 2; ++who) {
    EXPECT_TRUE(fs::is_directory(roots[who] / ("Shop " + users[who]) / ("Papers " + users[who])))
        << users[who];
    EXPECT_FALSE(fs::exists(roots[who] / ("Shop " + users[1 - who]))) << users[who];
  }
}

}  // namespace
}  // namespace qzt
