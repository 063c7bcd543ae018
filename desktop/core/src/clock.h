// The process clock: wall time for time stamps and a monotonic time for
// lockouts and intervals. The system clock unless a test puts another in place.
#pragma once

#include <chrono>

namespace qzt {

class Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using MonotonicTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual WallTime now() const = 0;
  virtual MonotonicTime monotonic() const = 0;
};

// std::chrono::system_clock and steady_clock.
class SystemClock final : public Clock {
 public:
  WallTime now() const override { return std::chrono::system_clock::now(); }
  MonotonicTime monotonic() const override { return std::chrono::steady_clock::now(); }
};

const Clock& process_clock();
// Puts `clock` in place for the whole process; nullptr restores the system
// clock. The clock must outlive its use.
void set_process_clock(const Clock* clock);

// Puts a clock in place for the life of the guard.
class ScopedProcessClock {
 public:
  explicit ScopedProcessClock(const Clock& clock) { set_process_clock(&clock); }
  ~ScopedProcessClock() { set_process_clock(nullptr); }
  ScopedProcessClock(const ScopedProcessClock&) = delete;
  ScopedProcessClock& operator=(const ScopedProcessClock&) = delete;
};

}  // namespace qzt
