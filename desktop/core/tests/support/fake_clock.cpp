/*
 * Keeps a wall time and a monotonic time behind one mutex; each setter changes one and leaves the
 * other alone.
 */
#include "support/fake_clock.h"

namespace qzt {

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
  // The cast truncates towards zero: with a millisecond tick, 1,500,000 ns would add 1 ms.
  wall_ += std::chrono::duration_cast<WallTime::duration>(by);
  monotonic_ += std::chrono::duration_cast<MonotonicTime::duration>(by);
}

}  // namespace qzt
