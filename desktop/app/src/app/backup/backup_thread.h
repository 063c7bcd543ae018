// The SQL backup thread "qzt-sql-backup": it waits for wakes, lets a burst
// of them settle, rests after a long backup (backup_pacing.h), and writes
// one live backup while someone is signed in. Its disk I/O is in the idle
// class (io_priority.h), but while it holds the store's lock.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "app/backup/backup_pacing.h"
#include "app/wake.h"
#include "clock.h"

namespace qzt {

class App;

inline constexpr char kBackupThreadName[] = "qzt-sql-backup";

// What the loop spaces its backups with. The program uses the defaults: the
// system's monotonic clock, and a sleep that leaves the wakes sent meanwhile
// queued; a test sets a clock and a sleep of its own.
struct BackupTiming {
  std::chrono::milliseconds pause = kBackupPause;
  const Clock* clock = nullptr;  // the system clock when null
  // Sleeps for the duration; false when the loop is to end (a stop was
  // requested). Must not take the wakes.
  std::function<bool(std::chrono::milliseconds)> sleep;
};

// The loop: wait for a wake (without a time limit), sleep until
// BackupPacing lets the backup start (at least the pause), take the wakes
// queued meanwhile, and, when someone is signed in, run_live_backup; a
// failure is logged at warning level on "qzt_desktop_lib::backup" as "live
// sql backup: " and its text, with no retry. Signed out, the wakes are taken
// and nothing is done. Returns when the channel closes or `stop` is
// requested (only an application destroyed in a test asks).
void backup_thread(App& app, WakeReceiver wakes, std::stop_token stop = {},
                   BackupTiming timing = {});

// Starts the detached thread running backup_thread with the receiver, for
// the life of the application, holding a lease of App::background(). A
// thread that cannot be started logs "spawn sql backup thread: " and the
// reason at error level, then aborts the process.
void spawn_backup_thread(App& app, WakeReceiver wakes,
                         std::chrono::milliseconds pause = kBackupPause);

}  // namespace qzt
