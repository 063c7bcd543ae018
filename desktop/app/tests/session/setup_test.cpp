// Start-up on the headless shell: the data folder, the restore of the last
// session in each of its cases, the wake channels, the shortcut, and run().
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "api/client.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/platform/shell_config.h"
#include "app/session/credentials.h"
#include "app/startup.h"
#include "app/state.h"
#include "build_config.h"
#include "db/meta.h"
#include "db/store.h"
#include "fake_cloud.h"
#include "log.h"
#include "support/app_doubles.h"
#include "support/as_nobody.h"
#include "support/session_fixture.h"

namespace qzt {
namespace {

using platform::HeadlessShell;
using platform::KeyringError;
using testing::LogCapture;
using testing::mode_of;
using testing::read_file;
using testing::TempDir;
using testing::TestKeyring;
using testing::write_file;

constexpr char kUser[] = "u_42";
constexpr char kSessionJson[] =
    R"({"user":{"id":"u_42","email":"a@example.com","phone_number":null,"display_name":null},)"
    R"("active_business":{"id":"biz-1","name":"Shop","business_type":"retail",)"
    R"("country_code":"UG","base_currency":"UGX","timezone":"Africa/Kampala",)"
    R"("membership_role":"owner","modules":[]}})";

// Every file of the folder with its bytes (the wal-index, a scratch file
// any reader rebuilds, left out).
std::map<std::string, std::string> files(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    auto name = entry.path().filename().string();
    if (name.ends_with("-shm")) continue;
    out[name] = read_file(entry.path()).value_or("<unreadable>");
  }
  return out;
}

class Startup : public ::testing::Test {
 protected:
  Startup() : keyring_(std::make_shared<TestKeyring>()) {
    data_dir_ = tmp_.path() / "share" / "com.tarnviklabs.qzt.desktop";
    shell_.set_app_data_dir(data_dir_);
  }

  // Runs start-up the way the shell does.
  void start() {
    shell_.set_invoke_handler([this](const platform::Call& call, platform::Reply& reply) {
      return running_.app && invoke_handler(*running_.app, call, reply);
    });
    shell_.run([this](platform::Shell& s) { setup(s, options(), running_); });
  }

  // The test keyring, the backup pause, and the sync wakes kept here instead
  // of a sync thread (the restored sessions name servers no test may reach).
  SetupOptions options() {
    SetupOptions options{
        .keyring = keyring_,
        .launcher = doubles_.launcher,
        .print_queues = doubles_.print_queues,
        .start_sync = [this](App&, WakeReceiver wakes) { sync_wakes_.emplace(std::move(wakes)); }};
    options.backup_pause = backup_pause_;
    return options;
  }

  AppState& state() { return running_.app->state(); }
  std::filesystem::path config_path() const { return data_dir_ / "config.json"; }
  std::filesystem::path store_path() const { return data_dir_ / "qzt-u42.db"; }

  // config.json, the token, the key and a store holding `session_json` (SQL
  // text of the value, or nullptr for none).
  void leave_session(
      const char* session_json_sql = nullptr,
      const char* config = R"({"server_url":"https://a.example/v1","user_id":"u_42"})") {
    std::filesystem::create_directories(data_dir_);
    write_file(config_path(), config);
    keyring_->put("token:u_42", "tok-42");
    const std::string key = new_db_key();
    keyring_->put("dbkey:u_42", key);
    auto db = open_db(store_path(), key);
    ASSERT_TRUE(db.has_value());
    if (session_json_sql) {
      ASSERT_TRUE(db->exec((std::string("INSERT INTO meta VALUES ('session_json', ") +
                            session_json_sql + ")")
                               .c_str())
                      .has_value());
    }
  }

  std::vector<std::string> restore_lines() const {
    std::vector<std::string> out;
    for (const auto& line : log_.lines()) {
      if (line.find("restore") != std::string::npos) out.push_back(line);
    }
    return out;
  }

  TempDir tmp_;
  // The SQL backup thread sleeps this long after a wake, and an application
  // destroyed meanwhile stops it: by default no backup falls into a test.
  std::chrono::milliseconds backup_pause_ = std::chrono::hours(1);
  std::filesystem::path data_dir_;
  std::shared_ptr<TestKeyring> keyring_;
  testing::AppDoubles doubles_;  // the launcher and the print queues
  HeadlessShell shell_;
  LogCapture log_;
  Running running_;
  std::optional<WakeReceiver> sync_wakes_;
};

TEST_F(Startup, MakesThePrivateDataFolderTheIdentityAndAnEmptyState) {
  start();
  ASSERT_TRUE(running_.app);
  EXPECT_EQ(state().data_dir, data_dir_);
  EXPECT_EQ(mode_of(data_dir_), 0700);
  auto id = read_file(data_dir_ / "install-id");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(mode_of(data_dir_ / "install-id"), 0600);
  const api::AppInfo* info = api::client_identity().get();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->version, build::kVersion);
  EXPECT_FALSE(current_session(state()).has_value());
  EXPECT_TRUE(log_.lines().empty());
  // Commands are answered once setup has run.
  auto status = shell_.invoke("main", "session", "{}");
  ASSERT_TRUE(status.ok) << status.text;
  EXPECT_NE(status.text.find(R"("data_dir":")" + data_dir_.string() + "\""), std::string::npos);
}

// A data folder that is there already, made 0755 by something else: start-up
// makes it owner-only, with and without the install id of an earlier start,
// and leaves the folder above it as it was.
class StartupOnAnOpenFolder : public Startup, public ::testing::WithParamInterface<bool> {};

TEST_P(StartupOnAnOpenFolder, MakesTheDataFolderOwnerOnly) {
  const bool with_install_id = GetParam();
  std::filesystem::create_directories(data_dir_);
  ASSERT_EQ(::chmod(data_dir_.parent_path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(data_dir_.c_str(), 0755), 0);
  if (with_install_id) write_file(data_dir_ / "install-id", "0f6d2c1e-1111-4222-8333-944455556666");
  start();
  ASSERT_TRUE(running_.app);
  EXPECT_EQ(mode_of(data_dir_), 0700);
  EXPECT_EQ(mode_of(data_dir_.parent_path()), 0755);
}

INSTANTIATE_TEST_SUITE_P(InstallId, StartupOnAnOpenFolder, ::testing::Bool(),
                         [](const auto& param_info) {
                           return param_info.param ? "Kept" : "Missing";
                         });

TEST_F(Startup, StoresBothWakeSendersAndSendsOneWakeEach) {
  start();
  EXPECT_EQ(sync_wakes_->drain(), 1u);
  // The senders stay: later wakes are delivered too.
  wake_sync(state());
  EXPECT_EQ(sync_wakes_->drain(), 1u);
  // The backup thread owns its receiver; its sender is in the slot.
  EXPECT_TRUE(state().backup_wake.lock()->has_value());
}

TEST_F(Startup, ARestoredSessionGetsALiveBackupFromTheFirstWake) {
  leave_session(("'" + std::string(kSessionJson) + "'").c_str());
  backup_pause_ = std::chrono::milliseconds(10);
  start();
  ASSERT_TRUE(shell_.wait_for_events(1, std::chrono::seconds(30)));
  const auto events = shell_.events_named("qzt:sql-backup");
  ASSERT_EQ(events.size(), 1u);
  const std::filesystem::path live = data_dir_ / "sql_backups" / "qzt-shop-live.sql";
  EXPECT_NE(events[0].payload_json.find(R"("live_path":")" + live.string() + "\""),
            std::string::npos)
      << events[0].payload_json;
  auto text = read_file(live);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with("-- ===")) << *text;
  EXPECT_EQ(mode_of(data_dir_ / "sql_backups"), 0700);
  EXPECT_TRUE(log_.lines().empty());
}

// The names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    auto name = read_file(task.path() / "comm").value_or("");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

TEST_F(Startup, TheSyncThreadSyncsARestoredSessionAtOnce) {
  fake::FakeCloud cloud;
  leave_session(("'" + std::string(kSessionJson) + "'").c_str(),
                (R"({"server_url":")" + cloud.base_url() + R"(","user_id":"u_42"})").c_str());
  keyring_->put("token:u_42", cloud.issue_token());
  shell_.set_invoke_handler([this](const platform::Call& call, platform::Reply& reply) {
    return running_.app && invoke_handler(*running_.app, call, reply);
  });
  // No backup falls in: the first event must be the pass's.
  shell_.run([this](platform::Shell& s) {
    SetupOptions options{
        .keyring = keyring_, .launcher = doubles_.launcher, .print_queues = doubles_.print_queues};
    options.backup_pause = std::chrono::hours(1);
    setup(s, std::move(options), running_);
  });
  ASSERT_TRUE(shell_.wait_for_events(1, std::chrono::seconds(30)));
  EXPECT_EQ(shell_.events().front().name, "session");
  ASSERT_GE(cloud.request_count(), 1u);
  EXPECT_EQ(cloud.requests().front().path, "/auth/me");
  const auto names = thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "qzt-sync"), names.end());
  running_.app.reset();  // the thread lets go of the application first
}

TEST_F(Startup, RegistersTheShortcutOrWarnsOnceAndGoesOn) {
  start();
  EXPECT_EQ(shell_.shortcuts(), std::vector<std::string>{"CommandOrControl+Shift+Space"});
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(Startup, AShortcutHeldByAnotherProgramIsOneWarning) {
  leave_session(("'" + std::string(kSessionJson) + "'").c_str());
  shell_.fail_register_shortcut("the key combination is grabbed by another client");
  start();
  EXPECT_EQ(log_.lines(), std::vector<std::string>{
                              "warning qzt_desktop_lib: global quick-capture shortcut "
                              "unavailable: the key combination is grabbed by another client"});
  EXPECT_TRUE(current_session(state()).has_value());
  EXPECT_EQ(sync_wakes_->drain(), 1u);
}

TEST_F(Startup, WithoutADataFolderTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  shell_.set_app_data_dir(std::nullopt);
  EXPECT_DEATH(start(), "an app data directory");
}

// ---- a data folder that is not the user's alone

// What the interface and the log learn from a start on a folder that is not
// private, written by the test as one text (so a child process can hand it
// over): the session, the status's warning and address, and the log lines.
std::string untrusted_start_outcome(Running& running, HeadlessShell& shell, LogCapture& log) {
  std::string out;
  out += current_session(running.app->state()) ? "signed in\n" : "signed out\n";
  auto status = shell.invoke("main", "session", "{}");
  auto web = shell.invoke("main", "web_session", "{}");
  auto field = [](const std::string& json, const std::string& key) {
    auto at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return std::string("<no ") + key + ">";
    at += key.size() + 3;
    auto end = json[at] == '"' ? json.find('"', at + 1) + 1 : json.find_first_of(",}", at);
    return json.substr(at, end - at);
  };
  out += "warning " + field(status.text, "data_dir_warning") + "\n";
  out += "server " + field(status.text, "server_url") + " " + field(web.text, "server_url") + "\n";
  for (const auto& line : log.lines()) out += line + "\n";
  return out;
}

// config.json names the server that the saved token goes to: in a folder
// that someone else may have written, nothing of the session is read and its
// address is not offered, and the interface is told why.
TEST_F(Startup, AFolderAnotherUserOwnsRestoresNoSessionFromIt) {
  const std::optional<uid_t> nobody = qzt::test::nobody_uid();
  if (!nobody) GTEST_SKIP() << "needs root to give the data folder to another user";
  leave_session(("'" + std::string(kSessionJson) + "'").c_str(),
                R"({"server_url":"https://elsewhere.example/v1","user_id":"u_42"})");
  ASSERT_EQ(::chown(data_dir_.c_str(), *nobody, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chmod(data_dir_.c_str(), 0777), 0);
  start();
  const std::string text =
      "The data folder " + data_dir_.string() + " is not private: another user owns it";
  EXPECT_EQ(untrusted_start_outcome(running_, shell_, log_),
            "signed out\nwarning \"" + text + "\"\nserver \"" + build::kDefaultApiBase + "\" \"" +
                build::kDefaultApiBase +
                "\"\nerror qzt_desktop_lib: couldn't restore the last session: " + text + "\n");
  EXPECT_TRUE(keyring_->calls().empty()) << "the token was read";
  EXPECT_EQ(read_config(data_dir_).server_url, "https://elsewhere.example/v1");
}

// A folder open to all that this user may not chmod (it is another user's):
// the refused chmod is logged, and the folder is not trusted.
TEST_F(Startup, AChmodThatFailsIsLoggedAndTheOpenFolderNotTrusted) {
  if (!qzt::test::nobody_uid()) GTEST_SKIP() << "needs root to start as another user";
  leave_session(("'" + std::string(kSessionJson) + "'").c_str(),
                R"({"server_url":"https://elsewhere.example/v1","user_id":"u_42"})");
  for (auto dir : {tmp_.path(), data_dir_.parent_path()}) ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(data_dir_.c_str(), 0777), 0);
  auto outcome = qzt::test::run_as_nobody([this] {
    start();
    return untrusted_start_outcome(running_, shell_, log_);
  });
  ASSERT_TRUE(outcome.has_value());
  const std::string text =
      "The data folder " + data_dir_.string() + " is not private: another user owns it";
  EXPECT_EQ(*outcome,
            "signed out\nwarning \"" + text + "\"\nserver \"" + build::kDefaultApiBase + "\" \"" +
                build::kDefaultApiBase +
                "\"\nwarning qzt_desktop_lib: couldn't make the data folder " + data_dir_.string() +
                " owner-only: Operation not permitted (os error 1)\nerror qzt_desktop_lib: "
                "couldn't restore the last session: " +
                text + "\n");
  EXPECT_EQ(mode_of(data_dir_), 0777);
}

TEST_F(Startup, APrivateFolderTellsTheInterfaceNothing) {
  start();
  auto status = shell_.invoke("main", "session", "{}");
  EXPECT_NE(status.text.find(R"("data_dir_warning":null)"), std::string::npos) << status.text;
}

// The text as a regular expression that matches only it.
std::string regex_quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Nothing can be made where the data folder should be: start-up stops with
// the folder's name and the system's reason, before anything else.
TEST_F(Startup, ADataFolderThatCannotBeMadeStopsStartUpNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death test runs in a new process, with a temporary folder of its own.
  const std::string folder =
      "/.*/" + regex_quoted(data_dir_.lexically_relative(tmp_.path()).string());
  struct Case {
    const char* what;
    std::filesystem::path file;  // a plain file put here
    std::string reason;
  } cases[] = {
      {"a file in its place", data_dir_, "File exists (os error 17)"},
      {"a file above it", data_dir_.parent_path(), "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(data_dir_.parent_path());
    std::filesystem::create_directories(c.file.parent_path());
    write_file(c.file, "not a folder");
    EXPECT_EXIT(start(), ::testing::ExitedWithCode(1),
                "^The data folder " + folder + " can't be made: " + regex_quoted(c.reason) + "\n$");
  }
}

// ---- the restore

TEST_F(Startup, AGoodSessionIsRestoredWithoutAServerCall) {
  leave_session(("'" + std::string(kSessionJson) + "'").c_str());
  auto before = files(data_dir_);
  auto keys = keyring_->entries();
  start();
  auto session = current_session(state());
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->server_url, "https://a.example/v1");
  EXPECT_EQ(session->user, (User{"u_42", "a@example.com", {}, {}}));
  ASSERT_TRUE(session->business.has_value());
  EXPECT_EQ(session->business->id, "biz-1");
  EXPECT_EQ(session->token, "tok-42");
  EXPECT_FALSE(session->auth_expired);
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_EQ(keyring_->entries(), keys);
  EXPECT_EQ(keyring_->calls(), (std::vector<std::string>{"get token:u_42", "get dbkey:u_42"}));
  {
    auto store = session->db.lock();
    EXPECT_EQ(meta_get(*store, "session_json").value(), kSessionJson);
  }
  session.reset();
  running_.app.reset();  // the store closes: nothing on disk has changed
  auto after = files(data_dir_);
  after.erase("install-id");
  EXPECT_EQ(after, before);
}

TEST_F(Startup, TheRestoreMatrix) {
  struct Case {
    const char* what;
    const char* config;        // nullptr: no config.json
    const char* session_json;  // SQL value, nullptr: none
    bool drop_token, drop_key;
    std::optional<std::string> server;  // signed in with this address, or signed out
    const char* logged;                 // the one line logged ({config}: its path), or nullptr
  } cases[] = {
      {"no config.json", nullptr, nullptr, false, false, std::nullopt, nullptr},
      {"no user_id", R"({"server_url":"https://a.example/v1","user_id":null})", "'{}'", false,
       false, std::nullopt, nullptr},
      {"a damaged config.json", R"({"user_id":"u_42",)", "'{}'", false, false, std::nullopt,
       "warning qzt_desktop_lib: {config} is not used (EOF while parsing an object at line 1 "
       "column 18): the program goes on without its server address and user"},
      {"no token", R"({"user_id":"u_42"})", nullptr, true, false, std::nullopt, nullptr},
      {"no session_json", R"({"user_id":"u_42"})", nullptr, false, false, std::nullopt, nullptr},
      {"NULL session_json", R"({"user_id":"u_42"})", "NULL", false, false, std::nullopt, nullptr},
      {"session_json not a Session", R"({"user_id":"u_42"})", "'{\"user\":7}'", false, false,
       std::nullopt, nullptr},
      {"session_json not JSON", R"({"user_id":"u_42"})", "'{'", false, false, std::nullopt,
       nullptr},
      {"no server_url: the built-in address", R"({"user_id":"u_42"})",
       "'{\"user\":{\"id\":\"u_42\"}}'", false, false, std::string(build::kDefaultApiBase),
       nullptr},
      {"server_url used as stored", R"({"server_url":"https://a.example/v1/","user_id":"u_42"})",
       "'{\"user\":{\"id\":\"u_42\"}}'", false, false, std::string("https://a.example/v1/"),
       nullptr},
      {"plain http to another host", R"({"server_url":"http://evil.example/v1","user_id":"u_42"})",
       "'{\"user\":{\"id\":\"u_42\"}}'", false, false, std::nullopt,
       "error qzt_desktop_lib: couldn't restore the last session: The server address must start "
       "with https://, or with http:// for this computer (localhost or 127.0.0.1)"},
      {"user-info before a local host",
       R"({"server_url":"http://127.0.0.1:80@evil.example/v1","user_id":"u_42"})",
       "'{\"user\":{\"id\":\"u_42\"}}'", false, false, std::nullopt,
       "error qzt_desktop_lib: couldn't restore the last session: The server address must start "
       "with https://, or with http:// for this computer (localhost or 127.0.0.1)"},
      {"a fragment after a local host",
       R"({"server_url":"http://localhost:8080#@evil.example","user_id":"u_42"})",
       "'{\"user\":{\"id\":\"u_42\"}}'", false, false, std::nullopt,
       "error qzt_desktop_lib: couldn't restore the last session: The server address must start "
       "with https://, or with http:// for this computer (localhost or 127.0.0.1)"},
      {"a query", R"({"server_url":"https://a.example/v1?x","user_id":"u_42"})",
       "'{\"user\":{\"id\":\"u_42\"}}'", false, false, std::nullopt,
       "error qzt_desktop_lib: couldn't restore the last session: The server address must start "
       "with https://, or with http:// for this computer (localhost or 127.0.0.1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto keyring = std::make_shared<TestKeyring>();
    testing::AppDoubles doubles;  // the launcher and the print queues
    LogCapture log;
    HeadlessShell shell;
    shell.set_app_data_dir(dir.path());
    if (c.config) write_file(dir.path() / "config.json", c.config);
    if (!c.drop_token) keyring->put("token:u_42", "tok-42");
    const std::string key = new_db_key();
    {
      auto db = open_db(dir.path() / "qzt-u42.db", key);
      ASSERT_TRUE(db.has_value());
      if (c.session_json) {
        ASSERT_TRUE(db->exec((std::string("INSERT INTO meta VALUES ('session_json', ") +
                              c.session_json + ")")
                                 .c_str())
                        .has_value());
      }
    }
    if (!c.drop_key) keyring->put("dbkey:u_42", key);
    auto keys = keyring->entries();
    auto before = files(dir.path());
    Running running;
    std::optional<WakeReceiver> sync_wakes;
    shell.run([&](platform::Shell& s) {
      SetupOptions options{
          .keyring = keyring,
          .launcher = doubles.launcher,
          .print_queues = doubles.print_queues,
          .start_sync = [&](App&, WakeReceiver wakes) { sync_wakes.emplace(std::move(wakes)); }};
      options.backup_pause = std::chrono::hours(1);  // no backup falls into the case
      setup(s, std::move(options), running);
    });

    auto session = current_session(running.app->state());
    EXPECT_EQ(session.has_value(), c.server.has_value());
    if (session && c.server) {
      EXPECT_EQ(session->server_url, *c.server);
      EXPECT_EQ(session->business, std::nullopt);
    }
    std::vector<std::string> expected_log;
    if (c.logged) {
      std::string line = c.logged;
      if (auto at = line.find("{config}"); at != std::string::npos) {
        line.replace(at, 8, (dir.path() / "config.json").string());
      }
      expected_log.push_back(line);
    }
    EXPECT_EQ(log.lines(), expected_log);
    EXPECT_EQ(keyring->entries(), keys);
    if (!c.server) {
      // Signed out: the store is closed again (its WAL is gone).
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "qzt-u42.db-wal"));
    }
    if (c.logged) {
      // A refused address never reads the token.
      EXPECT_TRUE(keyring->calls().empty());
    }
    session.reset();
    running.app.reset();
    auto after = files(dir.path());
    after.erase("install-id");
    EXPECT_EQ(after, before);
  }
}

TEST_F(Startup, AMissingKeyIsLoggedOnceAndTheFileLeftAlone) {
  leave_session(("'" + std::string(kSessionJson) + "'").c_str());
  std::map<std::string, std::string, std::less<>> kept = keyring_->entries();
  kept.erase("dbkey:u_42");
  keyring_ = std::make_shared<TestKeyring>();
  for (const auto& [account, secret] : kept) keyring_->put(account, secret);
  auto before = read_file(store_path());
  start();
  EXPECT_FALSE(current_session(state()).has_value());
  EXPECT_EQ(log_.lines(), std::vector<std::string>{
                              "error qzt_desktop_lib: couldn't restore the last session: The local "
                              "data at " +
                              store_path().string() +
                              " can't be unlocked: its key is missing from this computer's "
                              "keyring."});
  EXPECT_EQ(read_file(store_path()), before);
  EXPECT_FALSE(keyring_->entry("dbkey:u_42").has_value());
  EXPECT_EQ(read_file(config_path()), R"({"server_url":"https://a.example/v1","user_id":"u_42"})");
}

TEST_F(Startup, AFailingCredentialStoreIsLoggedWithItsReason) {
  leave_session(("'" + std::string(kSessionJson) + "'").c_str());
  keyring_->fail("get", "token:", {KeyringError::Kind::Failure, "the collection is locked"});
  start();
  EXPECT_FALSE(current_session(state()).has_value());
  EXPECT_EQ(
      restore_lines(),
      std::vector<std::string>{"error qzt_desktop_lib: couldn't restore the last session: "
                               "couldn't read from the system keyring: the collection is locked"});
}

TEST_F(Startup, AWrongKeyIsLoggedWithTheStoresText) {
  leave_session(("'" + std::string(kSessionJson) + "'").c_str());
  keyring_->put("dbkey:u_42", new_db_key());
  start();
  EXPECT_FALSE(current_session(state()).has_value());
  EXPECT_EQ(restore_lines(), std::vector<std::string>{
                                 "error qzt_desktop_lib: couldn't restore the last session: the "
                                 "local database key doesn't open this file (wrong key or not "
                                 "a database)"});
}

TEST_F(Startup, NoTokenMeansSignedOutSilentlyWithConfigUnchanged) {
  leave_session(("'" + std::string(kSessionJson) + "'").c_str());
  auto kept = keyring_->entries();
  keyring_ = std::make_shared<TestKeyring>();
  keyring_->put("dbkey:u_42", kept.at("dbkey:u_42"));
  start();
  EXPECT_FALSE(current_session(state()).has_value());
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_EQ(keyring_->calls(), std::vector<std::string>{"get token:u_42"});
  EXPECT_EQ(read_config(data_dir_).user_id, "u_42");
  EXPECT_EQ(sync_wakes_->drain(), 1u) << "the wakes go out signed out too";
}

// A store whose session_json names another user than config.json (kept so
// by an older version after a server named the wrong user): sign-out
// removes the token the session was restored with, and leaves no bearer
// token in the keyring.
TEST_F(Startup, SignOutRemovesTheTokenTheSessionWasRestoredWith) {
  std::string other(kSessionJson);
  other.replace(other.find("u_42"), 4, "u_99");
  leave_session(("'" + other + "'").c_str());
  start();
  ASSERT_TRUE(current_session(state()).has_value());
  keyring_->clear_calls();
  auto answer = shell_.invoke("main", "sign_out", "{}");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_FALSE(keyring_->entry("token:u_42").has_value());
  EXPECT_EQ(keyring_->calls(), std::vector<std::string>{"remove token:u_42"});
  EXPECT_FALSE(current_session(state()).has_value());
}

// ---- the program's shell configuration and run()

TEST(Program, ConfigurationOfTheShell) {
  App* app = nullptr;
  int presses = 0;
  RunOptions options;
  options.on_shortcut = [&](App& a, const std::string& accelerator, platform::ShortcutState) {
    EXPECT_EQ(&a, app);
    EXPECT_EQ(accelerator, kQuickCaptureShortcut);
    ++presses;
  };
  platform::Config config = program_config(std::move(options), [&] { return app; });
  EXPECT_EQ(config.app_id, "com.tarnviklabs.qzt.desktop");
  EXPECT_EQ(config.scheme, "qzt");
  EXPECT_EQ(config.csp, platform::kContentSecurityPolicy);
  const auto& w = config.main_window;
  EXPECT_EQ(std::tie(w.label, w.route, w.title), std::tie("main", "index.html", "QZT Desktop"));
  EXPECT_EQ((std::vector<int>{w.width, w.height, w.min_width, w.min_height}),
            (std::vector<int>{1366, 820, 1100, 680}));
  // Before setup nothing is taken and presses go nowhere.
  platform::Reply reply;
  EXPECT_FALSE(config.on_invoke(platform::Call{"main", "app_info", "{}"}, reply));
  config.on_shortcut(kQuickCaptureShortcut, platform::ShortcutState::Pressed);
  EXPECT_EQ(presses, 0);
  TempDir dir;
  HeadlessShell shell;
  testing::AppDoubles doubles;
  App made(shell, dir.path(), doubles.keyring, doubles.launcher, doubles.print_queues);
  register_commands(made);
  app = &made;
  std::optional<std::string> answer;
  platform::Reply answered([&](bool ok, std::string text) {
    EXPECT_TRUE(ok);
    answer = text;
  });
  EXPECT_TRUE(config.on_invoke(platform::Call{"main", "app_info", "{}"}, answered));
  EXPECT_TRUE(answer.has_value());
  EXPECT_FALSE(config.on_invoke(platform::Call{"main", "no_such_command", "{}"}, answered));
  config.on_shortcut(kQuickCaptureShortcut, platform::ShortcutState::Pressed);
  EXPECT_EQ(presses, 1);
}

TEST(Program, RunBuildsTheShellAndRunsSetup) {
  TempDir dir;
  HeadlessShell* made = nullptr;
  RunOptions options;
  options.keyring = std::make_shared<TestKeyring>();
  int status = run(
      [&](platform::Config config) -> std::expected<std::unique_ptr<platform::Shell>, std::string> {
        auto shell = std::make_unique<HeadlessShell>(std::move(config));
        shell->set_app_data_dir(dir.path() / "data");
        made = shell.get();
        return shell;
      },
      std::move(options));
  EXPECT_EQ(status, 0);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->window_labels(), std::vector<std::string>{"main"});
  EXPECT_EQ(made->window("main")->window_spec.min_width, 1100);
  EXPECT_EQ(made->shortcuts(), std::vector<std::string>{kQuickCaptureShortcut});
  // The dispatcher answers through the configuration's handler.
  auto answer = made->invoke("main", "session", "{}");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_NE(answer.text.find((dir.path() / "data").string()), std::string::npos);
  EXPECT_EQ(mode_of(dir.path() / "data" / "qzt-desktop.log"), 0600);
}

// A shell whose loop logs a line before it ends, as the windows' own lines are.
class LoggingShell : public HeadlessShell {
 public:
  using HeadlessShell::HeadlessShell;
  int run(Setup setup) override {
    int status = HeadlessShell::run(std::move(setup));
    logger()->info("a line from the loop");
    return status;
  }
};

TEST(Program, RunLeavesTheLoopsLastLinesInTheLogFile) {
  TempDir dir;
  RunOptions options;
  options.keyring = std::make_shared<TestKeyring>();
  int status = run(
      [&](platform::Config config) -> std::expected<std::unique_ptr<platform::Shell>, std::string> {
        auto shell = std::make_unique<LoggingShell>(std::move(config));
        shell->set_app_data_dir(dir.path() / "data");
        return shell;
      },
      std::move(options));
  EXPECT_EQ(status, 0);
  // The caller ends the process with std::_Exit at once, so nothing may wait in a buffer.
  std::string log = read_file(dir.path() / "data" / "qzt-desktop.log").value_or("");
  EXPECT_NE(log.find("a line from the loop"), std::string::npos) << log;
}

TEST(Program, AShellThatCannotBeBuiltEndsRunWithItsReason) {
  ::testing::internal::CaptureStderr();
  int status = run(
      [](platform::Config) -> std::expected<std::unique_ptr<platform::Shell>, std::string> {
        return std::unexpected(std::string("cannot open display"));
      },
      RunOptions{{}, {}, std::make_shared<TestKeyring>()});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("couldn't start the window shell: cannot open display"), std::string::npos)
      << err;
}

}  // namespace
}  // namespace qzt
