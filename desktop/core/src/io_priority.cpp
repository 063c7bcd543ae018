#include "io_priority.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qzt {

namespace {

// The kernel's ioprio interface (linux/ioprio.h): who 1 with id 0 is the
// calling thread; class 3 is idle; the value 0 is the normal class, derived
// from the thread's CPU niceness.
constexpr int kWhoThread = 1;
constexpr int kClassShift = 13;
constexpr int kIdle = 3 << kClassShift;
constexpr int kNormal = 0;

thread_local bool idle = false;
thread_local int raised_depth = 0;

int set_priority(int value) {
  return ::syscall(SYS_ioprio_set, kWhoThread, 0, value) == 0 ? 0 : errno;
}

}  // namespace

int use_idle_io_priority() {
  const int code = set_priority(kIdle);
  if (code == 0) idle = true;
  return code;
}

bool io_priority_is_idle() { return idle && raised_depth == 0; }

RaisedIoPriority::RaisedIoPriority() {
  if (!idle) return;
  if (raised_depth == 0 && set_priority(kNormal) != 0) return;
  ++raised_depth;
  raised_ = true;
}

RaisedIoPriority::RaisedIoPriority(RaisedIoPriority&& other) noexcept
    : raised_(std::exchange(other.raised_, false)) {}

RaisedIoPriority::~RaisedIoPriority() {
  if (!raised_) return;
  if (--raised_depth == 0) (void)set_priority(kIdle);
}

}  // namespace qzt
