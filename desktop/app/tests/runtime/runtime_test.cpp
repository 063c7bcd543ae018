/*
 * Checks how the runtime schedules work: blocking jobs get threads of their own up to a limit,
 * idle threads go away, a throwing task harms no other, and shutdown drops what is still queued.
 * Jobs are held on a shared gate, so a test can count them while none can finish, then open the
 * gate and watch them drain. States reached on other threads are polled with a time limit, and
 * single events are awaited through promises.
 */
#include "app/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/platform/shell.h"

namespace qzt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Holds jobs until open() is called, and stays open for those that come later. The wait ends after
// 20 s even if nobody opens it, so a failed test can't hang its threads for good.
struct Gate {
  void open() {
    {
      std::lock_guard lock(mutex);
      is_open = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 20s, [&] { return is_open; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool is_open = false;
};

// Polls every millisecond until the predicate holds, and gives false once the limit has passed.
// The predicate is read first, so a state already reached costs no sleep.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
  auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Runtime, ThePoolGrowsForWaitingJobsAndShrinksWhenIdle) {
  Runtime runtime(Runtime::Options{.workers = 2, .max_blocking = 64, .keep_alive = 50ms});
  auto gate = std::make_shared<Gate>();
  std::atomic<int> running{0}, done{0};
  for (int i = 0; i < 30; ++i) {
    // The gate is captured by value, so each job shares ownership of it and can still wait on it
    // if the test's own pointer goes first.
    runtime.spawn_blocking([&, gate] {
      ++running;
      gate->wait();
      ++done;
    });
  }
  EXPECT_TRUE(eventually([&] { return running == 30; }));
  EXPECT_EQ(runtime.blocking_threads(), 30u);
  // Workers are not held by the jobs.
  std::promise<void> ran;
  runtime.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(1s), std::future_status::ready);

  gate->open();
  EXPECT_TRUE(eventually([&] { return done == 30; }));
  EXPECT_TRUE(eventually([&] { return runtime.blocking_threads() == 0; }));
  // After shrinking it grows again.
  std::promise<void> again;
  runtime.spawn_blocking([&] { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(1s), std::future_status::ready);
}

TEST(Runtime, JobsBeyondTheLimitWaitForAFreeThread) {
  Runtime runtime(Runtime::Options{.workers = 1, .max_blocking = 2, .keep_alive = 10s});
  auto gate = std::make_shared<Gate>();
  std::atomic<int> started{0};
  for (int i = 0; i < 3; ++i) {
    runtime.spawn_blocking([&, gate] {
      ++started;
      gate->wait();
    });
  }
  EXPECT_TRUE(eventually([&] { return started == 2; }));
  // Two running jobs don't yet prove that the third waits; the pause gives it time to start if the
  // limit were not kept.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(started, 2);
  EXPECT_EQ(runtime.blocking_threads(), 2u);
  gate->open();
  EXPECT_TRUE(eventually([&] { return started == 3; }));
}

TEST(Runtime, AThrowingTaskEndsAloneAndTheThreadGoesOn) {
  Runtime runtime(Runtime::Options{.workers = 1});
  runtime.spawn([] { throw std::runtime_error("worker task"); });
  runtime.spawn_blocking([] { throw 1; });
  std::promise<void> after;
  // With a single worker, this task can run only if the throw before it did not end that worker.
  runtime.spawn([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(1s), std::future_status::ready);
}

TEST(Runtime, ShutdownDropsQueuedTasksSoTheirRepliesReject) {
  std::promise<std::pair<bool, std::string>> answer;
  auto future = answer.get_future();
  auto gate = std::make_shared<Gate>();
  {
    Runtime runtime(Runtime::Options{.workers = 1});
    std::promise<void> busy;
    runtime.spawn([&, gate] {
      busy.set_value();
      gate->wait();
    });
    // The only worker must be inside the first task before the reply is queued, or the reply's
    // task could run and resolve.
    busy.get_future().wait();
    platform::Reply reply([&](bool ok, std::string text) { answer.set_value({ok, text}); });
    runtime.spawn([r = std::move(reply)]() mutable { r.resolve("never"); });
    // Opens the gate from another thread while shutdown() is under way, so the busy worker can
    // finish. The reply's task is destroyed unrun, and its Reply then rejects with kDroppedText.
    std::thread opener([gate] {
      std::this_thread::sleep_for(30ms);
      gate->open();
    });
    runtime.shutdown();
    opener.join();
  }
  ASSERT_EQ(future.wait_for(1s), std::future_status::ready);
  auto got = future.get();
  EXPECT_FALSE(got.first);
  EXPECT_EQ(got.second, platform::Reply::kDroppedText);
}

}  // namespace
}  // namespace qzt
