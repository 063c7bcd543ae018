#include "app/backup/backup_thread.h"

#include <utility>

#include "app/app.h"
#include "app/backup/live_backup.h"
#include "files.h"
#include "io_priority.h"
#include "log.h"

namespace qzt {

void backup_thread(App& app, WakeReceiver wakes, std::stop_token stop, BackupTiming timing) {
  static const SystemClock system_clock;
  const Clock& clock = timing.clock ? *timing.clock : system_clock;
  auto rest = [&](std::chrono::milliseconds duration) {
    return timing.sleep ? timing.sleep(duration) : wakes.sleep_for(duration, stop);
  };
  BackupPacing pacing(timing.pause);
  // The backup's writes and syncs give way to the till's on the disk.
  if (const int refused = use_idle_io_priority()) {
    logger(kBackupLogTarget)
        ->info("the backup thread keeps the normal disk priority: {}", os_error_text(refused));
  }
  for (;;) {
    if (wakes.wait(stop) != WakeReceiver::Wait::Woken) return;
    const auto woken = clock.monotonic();
    // Rounded up, so the backup never starts before its time.
    const auto delay =
        std::chrono::ceil<std::chrono::milliseconds>(pacing.earliest_start(woken) - woken);
    if (!rest(delay)) return;
    (void)wakes.drain();
    const auto started = clock.monotonic();
    try {
      if (!current_session(app.state())) continue;
      if (auto status = run_live_backup(app); !status) {
        logger(kBackupLogTarget)->warn("live sql backup: {}", status.error());
      }
    } catch (const std::exception& error) {
      // A backup that threw (out of memory) is given up like a failed one.
      logger(kBackupLogTarget)->warn("live sql backup: {}", error.what());
    }
    pacing.ran(started, clock.monotonic());
  }
}

void spawn_backup_thread(App& app, WakeReceiver wakes, std::chrono::milliseconds pause) {
  // "qzt-sql-backup" fits Linux's 15 bytes of a thread name.
  app.background().spawn(kBackupThreadName, "spawn sql backup thread",
                         [&app, wakes = std::move(wakes), pause](std::stop_token stop) mutable {
                           BackupTiming timing;
                           timing.pause = pause;
                           backup_thread(app, std::move(wakes), stop, std::move(timing));
                         });
}

}  // namespace qzt
