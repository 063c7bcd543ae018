// A running application on the headless shell, for tests: the shell plays
// the page, sessions come with an in-memory store.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "support/app_doubles.h"
#include "support/headless_shell.h"

namespace qzt::testing {

inline ActiveBusiness test_business(std::string id = "biz-1") {
  return ActiveBusiness{id, "Corner Shop", "retail", "UG", "UGX", "Africa/Kampala", "owner", {}};
}

// SQLite gives each ":memory:" connection a database of its own, so sessions made by separate
// calls share no data.
inline SharedDb memory_store() {
  auto db = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db.has_value());
  return SharedDb(std::move(*db));
}

inline CurrentSession test_session(std::optional<ActiveBusiness> business = test_business(),
                                   std::string user_id = "user-1") {
  return CurrentSession("http://127.0.0.1:1/v1", User{user_id, "a@example.com", {}, {}},
                        std::string("token-1"), std::move(business), memory_store());
}

// Builds the application and connects it to the shell before each test. A call from the test
// enters through the shell, reaches the command by way of invoke_handler and returns as an Answer.
class AppFixture : public ::testing::Test {
 protected:
  explicit AppFixture(Runtime::Options options = {})
      : app_(shell_, std::filesystem::temp_directory_path() / "qzt-app-tests", doubles_.keyring,
             doubles_.launcher, doubles_.print_queues, options) {
    // Commands and handler are in place before the shell runs, so no call can arrive without them.
    register_commands(app_);
    shell_.set_invoke_handler([this](const platform::Call& call, platform::Reply& reply) {
      return invoke_handler(app_, call, reply);
    });
    shell_.run(nullptr);
  }

  platform::HeadlessShell::Answer call(std::string_view command, std::string_view args = "{}") {
    return shell_.invoke("main", command, args);
  }

  void sign_in(std::optional<ActiveBusiness> business = test_business()) {
    // This fills the session slot directly, without a sign-in command or a server.
    set_session(app_.state(), test_session(std::move(business)));
  }

  // Adds a test-only command; fails the test when the row does not fit.
  void add(CommandRow row) {
    // A refused row fails the test here with the reason, rather than later as an unknown command.
    auto added = app_.commands().add(std::move(row));
    ASSERT_TRUE(added.has_value()) << added.error();
  }

  // The order of these members matters: app_ is built from the shell and the doubles, and being
  // last it is destroyed before them.
  platform::HeadlessShell shell_;
  AppDoubles doubles_;
  App app_;
};

}  // namespace qzt::testing
