// The disk priority of a thread. The live backup's thread takes the idle
// class (use_idle_io_priority), so that the disk serves the till's writes
// and syncs before the backup's many megabytes. While such a thread holds
// what others wait for (the store's lock), a RaisedIoPriority puts it back
// in the normal class, so that nobody waits behind an idle-class sync.
// Only the calling thread changes; where the kernel refuses, nothing does.
#pragma once

namespace qzt {

// Puts the calling thread's disk I/O in the idle class: 0, or the errno
// code of the kernel's refusal.
int use_idle_io_priority();

// Whether the calling thread took the idle class (and is not raised now).
bool io_priority_is_idle();

// For its lifetime, a thread that took the idle class does its I/O in the
// normal class; on any other thread it does nothing.
class RaisedIoPriority {
 public:
  RaisedIoPriority();
  RaisedIoPriority(RaisedIoPriority&& other) noexcept;
  RaisedIoPriority& operator=(RaisedIoPriority&&) = delete;
  RaisedIoPriority(const RaisedIoPriority&) = delete;
  RaisedIoPriority& operator=(const RaisedIoPriority&) = delete;
  ~RaisedIoPriority();

 private:
  bool raised_ = false;
};

}  // namespace qzt
