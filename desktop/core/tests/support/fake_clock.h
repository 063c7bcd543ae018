// A clock for tests: it stands still until it is set or advanced. Safe to
// use from several threads.
#pragma once

#include <chrono>
#include <mutex>

#include "clock.h"

namespace qzt {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(WallTime wall = WallTime(), MonotonicTime monotonic = MonotonicTime())
      : wall_(wall), monotonic_(monotonic) {}

  WallTime now() const override;
  MonotonicTime monotonic() const override;
  void set(WallTime wall);
  void set_monotonic(MonotonicTime monotonic);
  // Moves both times forward.
  void advance(std::chrono::nanoseconds by);

 private:
  mutable std::mutex mutex_;
  WallTime wall_;
  MonotonicTime monotonic_;
};

}  // namespace qzt
