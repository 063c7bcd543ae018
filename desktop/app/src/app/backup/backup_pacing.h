// How the SQL backup thread spaces its backups. After a wake it waits at
// least the pause, so a burst of changes gives one backup; after a backup
// that took T, the next starts no sooner than three times T after it ended,
// so a large store's backups take at most a quarter of the thread's time
// however busy the till is. Wakes that come meanwhile stay queued, so every
// change is still in a later backup.
#pragma once

#include <chrono>
#include <optional>

#include "clock.h"

namespace qzt {

inline constexpr std::chrono::milliseconds kBackupPause{250};
inline constexpr int kBackupRestFactor = 3;

class BackupPacing {
 public:
  using Time = Clock::MonotonicTime;

  explicit BackupPacing(std::chrono::milliseconds pause = kBackupPause) : pause_(pause) {}

  // The earliest start of the backup for a wake taken at `woken`: the pause
  // after it, or the end of the last backup's rest when that is later.
  Time earliest_start(Time woken) const;

  // Records a backup (or an attempt that failed) from `started` to `ended`.
  void ran(Time started, Time ended);

 private:
  std::chrono::milliseconds pause_;
  std::optional<Time> rest_until_;
};

}  // namespace qzt
