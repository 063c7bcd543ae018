// Filing while two users sign in in turn: each filed document is of one
// session, under that user's filing root and business folder and in that
// user's recent saves, never in the other's.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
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

  // Users "a" and "b", each with a root of their own, "a" signed in.
  void sign_in_two_users() {
    for (const std::string& user : users_) {
      roots_.push_back(home_.path() / ("filed-" + user));
      sessions_.push_back(session_of(user, roots_.back()));
    }
    set_session(state(), sessions_[0]);
  }

  // Signs the two users in by turns, without a pause, for as long as it lives.
  class Turns {
   public:
    explicit Turns(FilingAcrossUsers& test)
        : thread_([this, &test] {
            for (size_t i = 0; !done_.load(); ++i) {
              set_session(test.state(), test.sessions_[i % 2]);
            }
          }) {}
    ~Turns() {
      done_.store(true);
      thread_.join();
    }

   private:
    std::atomic<bool> done_{false};
    std::thread thread_;
  };

  const std::vector<std::string> users_ = {"a", "b"};
  std::vector<fs::path> roots_;
  std::vector<CurrentSession> sessions_;
};

TEST_F(FilingAcrossUsers, ADownloadIsFiledAndListedForOneUserWhileUsersChange) {
  sign_in_two_users();

  std::optional<Turns> turns(std::in_place, *this);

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
      if (path.starts_with((roots_[who] / ("Shop " + users_[who])).string() + "/")) owner = who;
    }
    if (owner < 0 || !listed_in(sessions_[owner], path) || listed_in(sessions_[1 - owner], path)) {
      ++mismatched;
      continue;
    }
    ++saved[owner];
  }
  turns.reset();
  EXPECT_EQ(mismatched, 0);
  // Both users filed often enough to mean something.
  EXPECT_GT(saved[0], 30);
  EXPECT_GT(saved[1], 30);
}

TEST_F(FilingAcrossUsers, AFileWrittenWhereTheUserChoseIsNamedAndListedForOneUser) {
  sign_in_two_users();

  std::optional<Turns> turns(std::in_place, *this);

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
      if (listed_in(sessions_[who], target.string())) owner = owner < 0 ? who : 2;
    }
    if (owner < 0 || owner > 1 || entry["activity_folder"] != "Papers " + users_[owner]) {
      ++mismatched;
      continue;
    }
    ++saved[owner];
  }
  turns.reset();
  EXPECT_EQ(mismatched, 0);
  EXPECT_GT(saved[0], 30);
  EXPECT_GT(saved[1], 30);
}

TEST_F(FilingAcrossUsers, FoldersAreMadeUnderOneUsersRootForThatUsersBusiness) {
  sign_in_two_users();

  std::optional<Turns> turns(std::in_place, *this);
  for (int round = 0; round < 200; ++round) {
    auto answer = call_with("filing_ensure_folders", nlohmann::json::object());
    ASSERT_TRUE(answer.ok) << answer.text;
  }
  turns.reset();

  // Each root holds its own user's business folder and never the other's.
  for (int who = 0; who < 2; ++who) {
    EXPECT_TRUE(fs::is_directory(roots_[who] / ("Shop " + users_[who]) / ("Papers " + users_[who])))
        << users_[who];
    EXPECT_FALSE(fs::exists(roots_[who] / ("Shop " + users_[1 - who]))) << users_[who];
  }
}

}  // namespace
}  // namespace qzt
