/*
 * Runs the database backup on its own detached thread. spawn_backup_thread starts that thread and
 * moves the wake receiver and a background lease into it; backup_thread then loops: wait for a
 * wake, pause, drain, back up. A backup that fails or throws is only logged, so the loop lives on
 * until a stop is requested.
 */
#include "backup/backup_thread.h"

#include <pthread.h>

#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "app.h"
#include "backup/live_backup.h"
#include "log.h"

namespace qzt {

void backup_thread(App& app, WakeReceiver wakes, std::stop_token stop,
                   std::chrono::milliseconds pause) {
  for (;;) {
    if (wakes.wait(stop) != WakeReceiver::Wait::Woken) return;
    // The pause comes before the drain, so a burst of wakes ends in one backup instead of one for
    // each.
    if (!wakes.sleep_for(pause, stop)) return;
    (void)wakes.drain();
    try {
      if (!current_session(app.state())) continue;
      if (auto status = run_live_backup(app); !status) {
        logger(kBackupLogTarget)->warn("live sql backup: {}", status.error());
      }
    } catch (const std::exception& error) {
      // A backup that threw (out of memory) is given up like a failed one.
      logger(kBackupLogTarget)->warn("live sql backup: {}", error.what());
    }
  }
}

void spawn_backup_thread(App& app, WakeReceiver wakes, std::chrono::milliseconds pause) {
  try {
    // The closure owns the lease for as long as the thread runs, and the stop token comes from it.
    std::thread thread(
        [&app, wakes = std::move(wakes), pause, lease = app.background().lease()]() mutable {
          backup_thread(app, std::move(wakes), lease.stop_token(), pause);
        });
    // "qzt-sql-backup" fits Linux's 15 bytes of a thread name.
    pthread_setname_np(thread.native_handle(), kBackupThreadName);
    thread.detach();
  } catch (const std::system_error& error) {
    auto log = logger();
    log->error("spawn sql backup thread: {}", error.what());
    log->flush();
    std::abort();
  }
}

}  // namespace qzt
