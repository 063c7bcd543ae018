// Synchronisation with the cloud service in passes: the background thread
// "qzt-sync" runs one after every wake and after 20 seconds without one
// while someone is signed in, and `sync_now` (sync_commands.h) runs one on
// demand. A pass
// checks the session with GET /auth/me, runs the sync run of the active
// business (sync/run.h), and wakes the SQL backup thread when the run sent
// or pulled something. The state's sync-pass lock keeps passes apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "api/client.h"
#include "app/wake.h"
#include "sync/report.h"

namespace qzt {

class App;
struct AppState;

inline constexpr char kSyncThreadName[] = "qzt-sync";
inline constexpr std::chrono::milliseconds kSyncInterval{20000};
inline constexpr char kSessionRefusedText[] =
    "Your session has ended. Sign in again to keep syncing. Sales are safe on this computer.";

// How the thread paces its passes and what its clients wait for; the
// program keeps the defaults, tests shorten them.
struct SyncThreadOptions {
  std::chrono::milliseconds interval = kSyncInterval;  // the longest wait without a wake
  api::Timeouts timeouts{};
};

// One pass, holding the state's sync-pass lock from start to end:
//   1. copy the session ("You're signed out." without one) and make one
//      client with its address and token, given up once the session ends
//      (api::abandon_on with CurrentSession::ended);
//   2. GET /auth/me: an answer for the session's user is stored as the
//      session (session_json) and refreshes the business (auth_expired
//      cleared); a 401, or an answer naming another user, ends the session:
//      it is marked expired, a business's run is recorded as having met
//      kSessionRefusedText (last_sync_at, last_sync_error and the sync log),
//      and the pass fails with that text; any other failure is ignored;
//   3. copy the session again ("You're signed out.", "Pick a business
//      first."), then run_sync for its business; when a sign-in put another
//      session in place meanwhile, that session's own address and token are
//      used, so no user's rows ever go out with another user's token; a run
//      whose session ended meanwhile stops at its next step, its request
//      under way given up, and the pass fails with "You're signed out.";
//   4. a 401 inside the run marks the session expired; a run that pushed or
//      pulled something, or that changed rows before a store failure cut it
//      short, wakes the backup thread.
// The end of a session (a refusal at step 2, a 401 inside the run) is
// logged as "sync: " + kSessionRefusedText at warning level when it marks
// the session expired, so once for each end, whichever pass meets it.
std::expected<SyncReport, std::string> sync_pass(AppState& state,
                                                 const api::Timeouts& timeouts = {});

// The thread's body, until the channel closes (no sender left) or `stop` is
// requested: waits for a wake at most `interval`, takes every further wake
// already queued (a burst gives one pass), and, while someone is signed in,
// runs one pass, logs a failed one as "sync: {}" at warning level (but the
// session's end, which the pass logs itself) and sends the event `session`
// after it. Nothing thrown inside leaves the thread.
void sync_thread(App& app, WakeReceiver wakes, SyncThreadOptions options = {},
                 std::stop_token stop = {});

// Starts the detached thread "qzt-sync" with the receiving end of the sync
// wake channel, holding a lease on the application's background threads. A
// thread that cannot be started logs "spawn the sync thread" and the reason
// at error level, then aborts the process.
void spawn_sync_thread(App& app, WakeReceiver wakes, SyncThreadOptions options = {});

}  // namespace qzt
