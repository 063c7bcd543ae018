/*
 * Checks the state shared by the application's threads: wake channels, the session slot and the
 * print job slot. A wake channel pairs copyable senders with one receiver, whose waits end as
 * woken, timed out, stopped or closed. The session slot hands out copies that share one store, and
 * a change is applied only if the copy passed with it has the generation of the session now in the
 * slot. That check keeps work begun before a sign-out from altering the next user's session.
 */
#include "app/state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include "support/app_fixture.h"

namespace qzt {
namespace {

using namespace std::chrono_literals;
using testing::test_business;
using testing::test_session;

// ---- wake channels

TEST(WakeChannel, WakesBeforeTheSenderIsStoredAreLost) {
  AppState state("/tmp");
  wake_sync(state);  // no sender yet: nothing happens
  wake_backup(state);
  auto [sender, receiver] = make_wake_channel();
  // The state gets a copy of the sender, so the local one also keeps the channel open.
  set_sync_wake(state, sender);
  // The time-out shows that the earlier wake was not saved up for the sender stored later.
  EXPECT_EQ(receiver.wait_for(20ms), WakeReceiver::Wait::TimedOut);
  wake_sync(state);
  EXPECT_EQ(receiver.wait_for(1s), WakeReceiver::Wait::Woken);
}

TEST(WakeChannel, ABurstIsTakenAsOneWake) {
  AppState state("/tmp");
  auto [sender, receiver] = make_wake_channel();
  set_backup_wake(state, std::move(sender));
  for (int i = 0; i < 1000; ++i) wake_backup(state);
  // One wait takes all 1000 wakes at once, so a burst leads to a single round of work and the next
  // wait times out.
  EXPECT_EQ(receiver.wait(), WakeReceiver::Wait::Woken);
  EXPECT_EQ(receiver.wait_for(20ms), WakeReceiver::Wait::TimedOut);
  // What the backup thread does after its pause: take every further wake.
  for (int i = 0; i < 5; ++i) wake_backup(state);
  // drain returns how many wakes it removed without waiting: five here, then zero.
  EXPECT_EQ(receiver.drain(), 5u);
  EXPECT_EQ(receiver.drain(), 0u);
}

TEST(WakeChannel, AWaitingReceiverIsWokenFromAnotherThread) {
  auto [sender, receiver] = make_wake_channel();
  std::thread waker([s = sender] {
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(s.send());
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(receiver.wait_for(5s), WakeReceiver::Wait::Woken);
  // Well under the five-second limit, so the send ended the wait and not the clock.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  waker.join();
}

TEST(WakeChannel, SendingToAnEndedReceiverNeitherBlocksNorFails) {
  AppState state("/tmp");
  {
    auto [sender, receiver] = make_wake_channel();
    set_sync_wake(state, sender);
    EXPECT_TRUE(sender.send());
  }  // the receiving thread has ended
  // The stored sender now has no receiver. Waking through the state must simply return, because
  // the caller has no use for the failure.
  wake_sync(state);
  // The sender is copied out of the locked slot, so its own send can be asked for the result that
  // wake_sync does not pass on.
  auto sender = *state.sync_wake.lock();
  ASSERT_TRUE(sender.has_value());
  EXPECT_FALSE(sender->send());
}

TEST(WakeChannel, ClosesWhenEverySenderIsGoneButDeliversQueuedWakesFirst) {
  auto [sender, receiver] = make_wake_channel();
  {
    // The copy queues a wake and is then destroyed. The original goes next, which leaves the
    // channel without senders but with one wake still queued.
    WakeSender copy = sender;
    EXPECT_TRUE(copy.send());
  }
  { WakeSender gone = std::move(sender); }
  EXPECT_EQ(receiver.wait(), WakeReceiver::Wait::Woken);
  EXPECT_EQ(receiver.wait(), WakeReceiver::Wait::Closed);
  // A closed channel reports Closed, not TimedOut, even when a time limit is given.
  EXPECT_EQ(receiver.wait_for(1s), WakeReceiver::Wait::Closed);
}

TEST(WakeChannel, AStopEndsTheWaitAndTheSleepButKeepsTheWakes) {
  auto [sender, receiver] = make_wake_channel();
  std::stop_source stop;
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(30ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  // No wake was sent, so the stop alone ends this wait, which has no time limit.
  EXPECT_EQ(receiver.wait(stop.get_token()), WakeReceiver::Wait::Stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  stopper.join();
  // The token is already stopped, so the hour-long sleep returns at once, with false for a sleep
  // cut short.
  EXPECT_FALSE(receiver.sleep_for(1h, stop.get_token()));
  EXPECT_TRUE(sender.send());
  // A wake already queued is still taken, even once stopped.
  EXPECT_EQ(receiver.wait(stop.get_token()), WakeReceiver::Wait::Woken);
}

TEST(WakeChannel, ASleepLetsWakesQueueUpAndOnlyTheStopCutsItShort) {
  auto [sender, receiver] = make_wake_channel();
  std::stop_source never;
  std::thread waker([s = sender] {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(s.send());
  });
  auto start = std::chrono::steady_clock::now();
  // True means the full time passed: the three wakes sent meanwhile neither end the sleep nor get
  // lost.
  EXPECT_TRUE(receiver.sleep_for(100ms, never.get_token()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  // Joining before the drain makes sure that all three sends have happened when they are counted.
  waker.join();
  EXPECT_EQ(receiver.drain(), 3u);
  { WakeSender gone = std::move(sender); }
  EXPECT_EQ(receiver.wait(never.get_token()), WakeReceiver::Wait::Closed);
}

// ---- the session slot

TEST(SessionSlot, ACopyKeepsItsStoreUsableAfterSignOut) {
  AppState state("/tmp");
  set_session(state, test_session());
  auto copy = current_session(state);
  ASSERT_TRUE(copy.has_value());
  {
    // The block releases the lock on the connection before it is locked again further down.
    auto db = copy->db.lock();
    ASSERT_TRUE(db->exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (7);").has_value());
  }
  // Two owners: the session in the slot and this copy.
  EXPECT_EQ(copy->db.use_count(), 2);

  set_session(state, std::nullopt);
  EXPECT_FALSE(current_session(state).has_value());
  EXPECT_EQ(copy->db.use_count(), 1);  // only the copy holds the connection now

  auto db = copy->db.lock();
  auto stmt = db->prepare("SELECT v FROM t");
  ASSERT_TRUE(stmt.has_value());
  auto row = stmt->step();
  // Two checks in one: the step did not fail, and it produced a row.
  ASSERT_TRUE(row.has_value() && *row);
  auto value = stmt->integer(0);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 7);
}

TEST(SessionSlot, ChangesWhileSignedOutCreateNoSession) {
  AppState state("/tmp");
  // This session was never stored. With the slot empty, each change must return false and must not
  // put the passed session in.
  auto stale = test_session();
  EXPECT_FALSE(set_active_business(state, stale, test_business()));
  EXPECT_FALSE(mark_auth_expired(state, stale));
  EXPECT_FALSE(refresh_active_business(state, stale, test_business()));
  EXPECT_FALSE(current_session(state).has_value());
}

TEST(SessionSlot, RefreshWithoutBusinessClearsBusinessAndExpiry) {
  AppState state("/tmp");
  set_session(state, test_session());
  auto copy = *current_session(state);
  ASSERT_TRUE(mark_auth_expired(state, copy));
  EXPECT_TRUE(current_session(state)->auth_expired);
  // A refresh replaces the business even with nothing and clears the expiry mark, while the user
  // stays as it was.
  ASSERT_TRUE(refresh_active_business(state, copy, std::nullopt));
  auto now = *current_session(state);
  EXPECT_FALSE(now.auth_expired);
  EXPECT_FALSE(now.business.has_value());
  EXPECT_EQ(now.user.id, "user-1");
}

TEST(SessionSlot, CopiesOfOneSessionShareItsGeneration) {
  AppState state("/tmp");
  set_session(state, test_session());
  auto first = *current_session(state);
  ASSERT_TRUE(set_active_business(state, first, test_business("biz-2")));
  auto second = *current_session(state);
  // Changing the business keeps the generation, since it marks the sign-in and not the contents.
  EXPECT_EQ(first.generation(), second.generation());
  EXPECT_EQ(second.business->id, "biz-2");
  // An earlier copy of the same sign-in still counts as the same session.
  EXPECT_TRUE(mark_auth_expired(state, first));
}

// A pass or a switch that finishes after a sign-out and a new sign-in must
// not touch the new user's session.
TEST(SessionSlot, ChangesFromAStaleCopyLeaveTheNewSessionAlone) {
  AppState state("/tmp");
  set_session(state, test_session(test_business("biz-a"), "user-a"));
  auto a = *current_session(state);

  set_session(state, std::nullopt);
  // Both sign-ins go through the same slot. Only the generation tells user-a's old copy from
  // user-b's session, and so the three changes below are refused.
  set_session(state, test_session(std::nullopt, "user-b"));
  const auto b_generation = current_session(state)->generation();
  EXPECT_NE(a.generation(), b_generation);

  EXPECT_FALSE(set_active_business(state, a, test_business("biz-a")));
  EXPECT_FALSE(mark_auth_expired(state, a));
  EXPECT_FALSE(refresh_active_business(state, a, test_business("biz-a")));

  auto b = *current_session(state);
  EXPECT_EQ(b.user.id, "user-b");
  EXPECT_FALSE(b.business.has_value());
  EXPECT_FALSE(b.auth_expired);
  // The refused changes must not have renewed the generation either, or copies held by user-b's
  // own work would become stale.
  EXPECT_EQ(b.generation(), b_generation);

  // The current session's own copy still works.
  EXPECT_TRUE(set_active_business(state, b, test_business("biz-b")));
  EXPECT_EQ(current_session(state)->business->id, "biz-b");
}

TEST(SessionSlot, ConcurrentReadersAndWritersKeepTheSlotWhole) {
  AppState state("/tmp");
  set_session(state, test_session());
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      auto copy = current_session(state);
      if (copy) set_active_business(state, *copy, test_business(i % 2 ? "odd" : "even"));
      // Every hundredth round, 20 times in all, replaces the whole session directly. The slot is
      // never emptied in between, so the reader may insist on finding a session with a store each
      // time.
      if (i % 100 == 0) set_session(state, test_session());
    }
    stop = true;
  });
  while (!stop) {
    auto copy = current_session(state);
    ASSERT_TRUE(copy.has_value());
    ASSERT_TRUE(copy->db);
  }
  writer.join();
}

// ---- the print job slot

TEST(PrintJobSlot, EmptyUntilAJobIsShownThenHoldsTheLatest) {
  AppState state("/tmp");
  EXPECT_FALSE(copy_print_job(state).has_value());
  replace_print_job(state, PrintJob{1, "One", "<p>1</p>", false, true, std::nullopt});
  replace_print_job(state, PrintJob{2, "Two", "<p>2</p>", true, false, std::nullopt});
  // The second job replaced the first, with no queue behind the slot, so id 2 is what comes back.
  auto job = copy_print_job(state);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->id, 2u);
  EXPECT_EQ(job->title, "Two");
  EXPECT_TRUE(copy_print_job(state).has_value());  // copying does not clear it
}

}  // namespace
}  // namespace qzt
