// The SQL backup thread: a burst of wakes gives one backup, wakes during a
// backup give exactly one more, a long backup is followed by a rest three
// times as long and a change during it is in the next backup, signed out
// nothing happens, a failure is one warning line, and a destroyed
// application gets its thread back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>
#include <thread>

#include "app/backup/backup_thread.h"
#include "app/backup/live_backup.h"
#include "backup/backup_fixture.h"
#include "clock.h"
#include "support/app_doubles.h"
#include "support/fake_clock.h"
#include "support/migrated_store.h"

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
    BackupTiming timing;
    timing.pause = pause;
    start_with(std::move(timing));
  }
  void start_with(BackupTiming timing) {
    auto [sender, receiver] = make_wake_channel();
    sender_.emplace(std::move(sender));
    loop_ = std::thread([this, receiver = std::move(receiver), timing]() mutable {
      backup_thread(*app_, std::move(receiver), {}, std::move(timing));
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

TEST(BackupPacing, ALongBackupRestsThreeTimesItsLengthAndThePauseIsTheLeast) {
  const BackupPacing::Time t0{};
  struct Case {
    const char* name;
    std::chrono::milliseconds took;
    std::chrono::milliseconds woken_after;  // the backup's end
    std::chrono::milliseconds wait;
  } cases[] = {
      {"a short backup: the pause", 50ms, 0ms, 250ms},
      {"a long backup, woken as it ends: three times it", 400ms, 0ms, 1200ms},
      {"woken during the rest: what is left of it", 400ms, 500ms, 700ms},
      {"woken when the rest has less left than the pause", 400ms, 1100ms, 250ms},
      {"woken long after: the pause", 2000ms, 60000ms, 250ms},
      {"a clock that went backwards: no rest", -300ms, 0ms, 250ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackupPacing pacing;
    const auto ended = t0 + std::chrono::seconds(10) + c.took;
    pacing.ran(t0 + std::chrono::seconds(10), ended);
    const auto woken = ended + c.woken_after;
    EXPECT_EQ(pacing.earliest_start(woken) - woken, c.wait);
  }
  EXPECT_EQ(BackupPacing().earliest_start(t0) - t0, kBackupPause) << "before any backup";
  EXPECT_EQ(BackupPacing(1ms).earliest_start(t0) - t0, 1ms);
}

// The clock is the test's: each backup "takes" its time on it, and each
// sleep moves it on by the time asked for.
TEST_F(BackupThread, ALongBackupIsFollowedByItsRestAndAChangeDuringTheRestIsInTheNext) {
  sign_in_with_rows();
  FakeClock clock;
  struct Backup {
    std::chrono::milliseconds took;
    bool woken_during;
  };
  const Backup script[] = {{400ms, true}, {50ms, true}, {10ms, false}};
  std::atomic<std::size_t> ran{0};
  shell_.on_emit([&](std::string_view event, std::string_view) {
    if (event != kSqlBackupEvent) return;
    const Backup& backup = script[std::min(ran++, std::size(script) - 1)];
    clock.advance(backup.took);
    if (backup.woken_during) (void)sender_->send();
  });
  std::vector<std::chrono::milliseconds> sleeps;  // the loop's thread's until finish()
  BackupTiming timing;
  timing.clock = &clock;
  timing.sleep = [&](std::chrono::milliseconds duration) {
    sleeps.push_back(duration);
    clock.advance(duration);
    if (sleeps.size() == 2) {
      // A sale during the rest after the long backup.
      auto session = current_session(state());
      auto db = session->db.lock();
      test::exec_ok(*db, "INSERT INTO customers (id, business_id, name) VALUES ('c-9', 'biz-1', 'Rest')");
      (void)sender_->send();
    }
    return true;
  };
  start_with(std::move(timing));
  ASSERT_TRUE(sender_->send());
  ASSERT_TRUE(shell_.wait_for_events(3, 30s));
  finish();
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{250ms, 1200ms, 250ms}));
  // The wake of the change during the rest brought no backup of its own:
  // the one after the rest has the change.
  const auto events = shell_.events_named(kSqlBackupEvent);
  ASSERT_EQ(events.size(), 3u);
  const auto customers = [&](std::size_t i) {
    return nlohmann::json::parse(events[i].payload_json)["counts"]["customers"].get<int>();
  };
  EXPECT_EQ(customers(0), 1);
  EXPECT_EQ(customers(1), 2);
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
    testing::AppDoubles doubles;
    auto app = std::make_unique<App>(shell, dir.path(), doubles.keyring, doubles.launcher,
                                     doubles.print_queues);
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
