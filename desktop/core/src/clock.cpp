#include "clock.h"

#include <atomic>

namespace qzt {

namespace {

const SystemClock kSystemClock;
std::atomic<const Clock*> current_clock{&kSystemClock};

}  // namespace

Clock::WallTime FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

Clock::MonotonicTime FakeClock::monotonic() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

void FakeClock::set(WallTime wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

void FakeClock::set_monotonic(MonotonicTime monotonic) {
  std::lock_guard lock(mutex_);
  monotonic_ = monotonic;
}

void FakeClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  wall_ += std::chrono::duration_cast<WallTime::duration>(by);
  monotonic_ += std::chrono::duration_cast<MonotonicTime::duration>(by);
}

const Clock& process_clock() { return *current_clock.load(std::memory_order_acquire); }

void set_process_clock(const Clock* clock) {
  current_clock.store(clock ? clock : &kSystemClock, std::memory_order_release);
}

}  // namespace qzt
