// The SQL backup thread: a burst of wakes gives one backup, wakes during a
// backup give exactly one more, signed out nothing happens, a failure is one
// warning line, and a destroyed application gets its thread back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "backup/backup_fixture.h"
#include "backup/backup_thread.h"
#include "backup/live_backup.h"

namespace qzt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;

class BackupThread : public testing::BackupFixture {
 protected:
  // Runs the loop on its own thread with a channel of the test's own; the
  // loop ends once `sender_` is dropped and every wake is handled.
  void start(std::chrono::milliseconds pause = kBackupPause) {
    auto [sender, receiver] = make_wake_channel();
    sender_.emplace(std::move(sender));
    loop_ = std::thread([this, receiver = std::move(receiver), pause]() mutable {
      backup_thread(*app_, std::move(receiver), {}, pause);
    });
  }
  void finish() {
    sender_.reset();
    loop_.join();
  }
  ~BackupThread() override {
    if (loop_.joinable()) finish();
  }
  std::size_t backups() { return shell_.events_named(kSqlBackupEvent).size(); }

  std::optional<WakeSender> sender_;
  std::thread loop_;
  LogCapture log_;
};

TEST_F(BackupThread, TenWakesWithinThePauseGiveOneBackup) {
  sign_in_with_rows();
  start();
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(sender_->send());
  // A machine that stalled this thread for the whole pause proves nothing.
  const bool within_pause = std::chrono::steady_clock::now() - began < kBackupPause;
  finish();
  if (within_pause) {
    EXPECT_EQ(backups(), 1u);
  }
  EXPECT_GE(backups(), 1u);
  EXPECT_TRUE(fs::exists(backup_dir() / "qzt-corner-shop-live.sql"));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(BackupThread, WakesDuringABackupGiveExactlyOneMore) {
  sign_in_with_rows();
  std::atomic<int> seen{0};
  // The event is sent inside the backup: three wakes arrive "during" it.
  shell_.on_emit([this, &seen](std::string_view event, std::string_view) {
    if (event == kSqlBackupEvent && seen++ == 0) {
      for (int i = 0; i < 3; ++i) (void)sender_->send();
    }
  });
  start(1ms);
  ASSERT_TRUE(sender_->send());
  ASSERT_TRUE(shell_.wait_for_events(2, 30s));
  finish();
  EXPECT_EQ(backups(), 2u);
}

TEST_F(BackupThread, SignedOutTheWakesAreTakenAndNothingIsDone) {
  start(1ms);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender_->send());
  finish();
  EXPECT_EQ(backups(), 0u);
  EXPECT_FALSE(fs::exists(backup_dir()));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(BackupThread, AFailureIsOneWarningAndTheNextWakeTriesAgain) {
  sign_in_with_rows();
  fs::create_directories(backup_dir() / "qzt-corner-shop-live.sql" / "inside");
  start(1ms);
  ASSERT_TRUE(sender_->send());
  // The loop takes the wake before the next one is sent.
  for (int i = 0; i < 3000 && log_.lines().empty(); ++i) std::this_thread::sleep_for(10ms);
  fs::remove_all(backup_dir() / "qzt-corner-shop-live.sql");
  ASSERT_TRUE(sender_->send());
  finish();
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("warning qzt_desktop_lib::backup: live sql backup: Couldn't finalise " +
                               (backup_dir() / "qzt-corner-shop-live.sql").string() + ": ",
                           0),
            0u)
      << lines[0];
  EXPECT_EQ(backups(), 1u);
}

TEST(BackupThreadLease, ADestroyedApplicationStopsItsThreadInTheWaitAndInThePause) {
  for (auto pause :
       {std::chrono::milliseconds(1), std::chrono::milliseconds(std::chrono::hours(1))}) {
    testing::TempDir dir;
    platform::HeadlessShell shell;
    auto app = std::make_unique<App>(shell, dir.path());
    auto [sender, receiver] = make_wake_channel();
    set_backup_wake(app->state(), sender);
    spawn_backup_thread(*app, std::move(receiver), pause);
    wake_backup(app->state());  // with the hour's pause, the thread is asleep
    std::this_thread::sleep_for(20ms);
    // The sender stays alive in the test: only the stop ends the thread,
    // and the destructor returns only once the thread has let go of its
    // receiver.
    app.reset();
    EXPECT_FALSE(sender.send());
  }
}

}  // namespace
}  // namespace qzt
