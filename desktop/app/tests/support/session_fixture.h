// Tests of the session on the headless shell: a private data folder, a
// credential store that records and can refuse each call, and the wake
// channels in the state's slots so wakes can be counted.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/platform/keyring.h"
#include "db/migrations.h"
#include "log.h"
#include "support/headless_shell.h"
#include "support/log_capture.h"
#include "support/recording_launcher.h"
#include "support/recording_print_queues.h"
#include "support/temp_dir.h"

namespace qzt::testing {

using TempDir = qzt::test::TempDir;

inline std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The permission bits of a file or folder; -1 when it is not there.
inline int mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

// A migrated store in memory, as a session holds it.
inline SharedDb migrated_memory_store() {
  auto db = Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db.has_value());
  EXPECT_TRUE(migrate(*db).has_value());
  return SharedDb(std::move(*db));
}

// A credential store in memory that logs each call ("get token:u", "set
// dbkey:u", "remove token:u") and refuses the calls whose operation and
// account prefix were given to fail().
class TestKeyring final : public platform::Keyring {
 public:
  using Observer = std::function<void(const std::string& call)>;

  platform::KeyringResult<std::optional<std::string>> get(std::string_view account) override {
    if (auto refused = note("get", account)) return std::unexpected(*refused);
    std::lock_guard lock(mutex_);
    auto found = entries_.find(account);
    if (found == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }

  platform::KeyringResult<> set(std::string_view account, std::string_view secret) override {
    if (auto refused = note("set", account)) return std::unexpected(*refused);
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(std::string(account), std::string(secret));
    return {};
  }

  platform::KeyringResult<> remove(std::string_view account) override {
    if (auto refused = note("remove", account)) return std::unexpected(*refused);
    std::lock_guard lock(mutex_);
    if (auto found = entries_.find(account); found != entries_.end()) entries_.erase(found);
    return {};
  }

  // Refuses `op` ("get", "set", "remove") for accounts that begin with
  // `prefix` with the error, until heal().
  void fail(std::string op, std::string prefix, platform::KeyringError error) {
    std::lock_guard lock(mutex_);
    failures_.push_back({std::move(op), std::move(prefix), std::move(error)});
  }
  void heal() {
    std::lock_guard lock(mutex_);
    failures_.clear();
  }
  // Called with each call as it is logged, before it takes effect.
  void observe(Observer observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
  }

  std::map<std::string, std::string, std::less<>> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::optional<std::string> entry(std::string_view account) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(account);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }
  void put(std::string account, std::string secret) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(std::move(account), std::move(secret));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  struct Failure {
    std::string op, prefix;
    platform::KeyringError error;
  };

  std::optional<platform::KeyringError> note(std::string_view op, std::string_view account) {
    Observer observer;
    std::optional<platform::KeyringError> refused;
    std::string call = std::string(op) + " " + std::string(account);
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
      observer = observer_;
      for (const auto& f : failures_) {
        if (f.op == op && account.starts_with(f.prefix)) refused = f.error;
      }
    }
    if (observer) observer(call);
    return refused;
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::vector<Failure> failures_;
  std::vector<std::string> calls_;
  Observer observer_;
};

using LogCapture = qzt::test::LogCapture;

// The headless shell with a hook that sees each event before it is recorded.
class ObservedShell : public platform::HeadlessShell {
 public:
  using HeadlessShell::HeadlessShell;
  using Hook = std::function<void(std::string_view event, std::string_view payload_json)>;

  void on_emit(Hook hook) {
    std::lock_guard lock(hook_mutex_);
    hook_ = std::move(hook);
  }

  platform::ShellError emit(std::string_view event, std::string_view payload_json) override {
    Hook hook;
    {
      std::lock_guard lock(hook_mutex_);
      hook = hook_;
    }
    if (hook) hook(event, payload_json);
    return HeadlessShell::emit(event, payload_json);
  }

 private:
  std::mutex hook_mutex_;
  Hook hook_;
};

// A running application on a private data folder with the test keyring, a
// launcher that starts nothing and print queues that print nothing.
class SessionFixture : public ::testing::Test {
 protected:
  SessionFixture()
      : keyring_(std::make_shared<TestKeyring>()),
        app_(std::make_unique<App>(shell_, dir_.path(), keyring_, launcher_, print_queues_)) {
    register_commands(*app_);
    shell_.set_invoke_handler([this](const platform::Call& call, platform::Reply& reply) {
      return invoke_handler(*app_, call, reply);
    });
    shell_.run(nullptr);
    auto [sync_sender, sync_receiver] = make_wake_channel();
    auto [backup_sender, backup_receiver] = make_wake_channel();
    set_sync_wake(app_->state(), std::move(sync_sender));
    set_backup_wake(app_->state(), std::move(backup_sender));
    sync_wakes_.emplace(std::move(sync_receiver));
    backup_wakes_.emplace(std::move(backup_receiver));
  }

  platform::HeadlessShell::Answer call(std::string_view command, std::string_view args = "{}") {
    return shell_.invoke("main", command, args);
  }

  AppState& state() { return app_->state(); }
  const std::filesystem::path& data_dir() const { return dir_.path(); }
  std::filesystem::path config_path() const { return dir_.path() / "config.json"; }

  TempDir dir_;
  std::shared_ptr<TestKeyring> keyring_;
  std::shared_ptr<platform::RecordingLauncher> launcher_ =
      std::make_shared<platform::RecordingLauncher>();
  std::shared_ptr<RecordingPrintQueues> print_queues_ = std::make_shared<RecordingPrintQueues>();
  ObservedShell shell_;
  std::unique_ptr<App> app_;
  std::optional<WakeReceiver> sync_wakes_, backup_wakes_;
};

}  // namespace qzt::testing
