/*
 * Checks that a spawned background thread carries the name it was given, and that destroying
 * BackgroundThreads stops the work and waits until its captures are destroyed. The worker reports
 * its name under a mutex and then idles until stopped; the Held it owns sets a flag when it goes.
 */
#include "app/background.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qzt {
namespace {

using namespace std::chrono_literals;

// Sets its flag when destroyed.
class Held {
 public:
  explicit Held(std::atomic<bool>& gone) : gone_(gone) {}
  ~Held() { gone_ = true; }

 private:
  std::atomic<bool>& gone_;
};

TEST(BackgroundThreads, AThreadRunsUnderItsNameUntilItsOwnerGoes) {
  std::atomic<bool> held_gone = false;
  std::mutex mutex;
  std::condition_variable named;
  std::optional<std::string> name;
  {
    // Declared in an inner scope, so it ends before the flag, mutex and name that the worker uses
    // by reference.
    BackgroundThreads threads;
    threads.spawn("qzt-test-name", "spawn the test thread",
                  [&, held = std::make_unique<Held>(held_gone)](std::stop_token stop) {
                    // Linux thread names have at most 15 bytes, plus the closing NUL.
                    char buffer[16] = {};
                    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
                    {
                      std::lock_guard lock(mutex);
                      name = buffer;
                    }
                    named.notify_all();
                    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
                  });
    std::unique_lock lock(mutex);
    // The predicate covers a name set before the wait began, and the limit turns a thread that
    // never starts into a failure instead of a hang.
    ASSERT_TRUE(named.wait_for(lock, 10s, [&] { return name.has_value(); }));
    EXPECT_EQ(*name, "qzt-test-name");
    EXPECT_FALSE(held_gone) << "the work still runs";
  }
  // The owner's end stopped the work and waited until what it held was gone.
  EXPECT_TRUE(held_gone);
}

}  // namespace
}  // namespace qzt
