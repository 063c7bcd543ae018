// One sync run for one business: push its queued outbox rows one at a time
// in the order they were queued, then, while the server answers and the
// session holds, pull the catalog and refresh the cash rounding step; record
// the run in the meta keys `last_sync_at` and `last_sync_error` and in the
// sync log.
//
//   auto client = api::new_api_client(session.server_url, session.token);
//   SyncRunResult result = run_sync(session.db, client, business_id);
//
// The store is locked only for single steps (reading the next row, the id
// remap, counting the attempt with the outcome's write, applying the pull,
// the closing writes), never while a request is under way, so commands keep
// working during a run. The caller keeps two runs apart (the sync-pass
// lock).
#pragma once

#include <string_view>

#include "api/client.h"
#include "db/sqlite.h"
#include "sync/report.h"

namespace qzt {

inline constexpr char kUnsendableRowText[] =
    "This queued write can't be sent: its method, path or reference isn't valid.";
inline constexpr char kPushSessionEndedText[] =
    "Your session has ended. Sign in again to send queued sales.";
inline constexpr char kPullSessionEndedText[] = "Your session has ended. Sign in again.";
// Holds the provisional id that has no server id yet.
inline constexpr char kWaitingForOfflineItemText[] =
    "Waiting for offline item ({}) to finish syncing first.";
// Holds the provisional id that will never get a server id.
inline constexpr char kNoServerIdText[] =
    "Offline item ({}) never got a server id, so this can't be sent.";
// Refusals for good, after which the push goes on with the next row.
inline constexpr int kRefusedForGood[] = {400, 403, 404, 409, 422};
// A server's failure text (a refusal, another failure of a row, a failed
// pull) is kept cut to this many characters: in the row, in
// `last_sync_error`, in the sync log and so in every session status.
inline constexpr std::size_t kRefusalTextLimit = 500;

struct SyncRunResult {
  SyncReport report;
  // A store failure cut the run short after it had marked rows synced or
  // failed. The report then carries only its start and the error, so this
  // says that the store changed (and the live backup is due).
  bool changed_before_store_failure = false;
  // The client was abandoned (api::abandon_on: its session ended): the run
  // stopped at its next step and recorded nothing of its closing.
  bool abandoned = false;
};

// Never fails: every failure ends up in the report.
//
// Each queued row, in id order, up to the newest outbox row at the run's
// start (rows queued during the run wait for the next one, so that a till
// that keeps selling cannot keep the run from its pull):
//   - its provisional ids are worked out (plan_id_rewrite);
//   - a row that may not be sent (may_send: its method is not exactly POST,
//     PUT, PATCH or DELETE, its path as queued or as rewritten fails
//     is_queueable_path() or leaves the server's address, or its client
//     reference is blank or cannot be a header value) is never sent: it is
//     marked failed with kUnsendableRowText, `attempts` and path unchanged;
//   - a provisional id that holds the row back without a server id stops
//     the push with kWaitingForOfflineItemText, the row unchanged and not
//     sent, while a remap may still come. None will once the interface has
//     reported its offline queue sent for the business (queue_drained_through,
//     local_cache/queue_drained.h) after the row was queued (its outbox id
//     at most the one kept at the report): the row is then marked failed with
//     kNoServerIdText naming the id, `attempts` unchanged, failed + 1, and
//     the push goes on; `outbox_retry` puts it back. (An id of the server's
//     own catalog is mapped to itself by the pull, so it never waits.)
//     Otherwise the rewrite is saved (save_id_rewrite);
//   - it is sent with its client reference as "Idempotency-Key" and its
//     payload as the body (JSON null when the text is not JSON);
//   - 2xx: synced (record_accepted), pushed + 1; 401: the push stops
//     (kPushSessionEndedText, auth_expired), the row as it was;
//     400/403/404/409/422: failed with the refusal, failed + 1; anything
//     else (another status, no connection, an answer that is not JSON): the
//     row keeps the error text and the push stops with it. Every server
//     text is cut to its first kRefusalTextLimit characters.
// `attempts` grows by one for every request sent, in the one transaction that
// also records the request's outcome.
//
// A stop text is also the report's error, and stays its error whatever the
// pull then meets. The pull comes after the push however it ended, except
// after a 401 (the session has ended) and after a failure to reach the
// server at all (no connection, no answer in time: ApiError::Kind::Network),
// so a row that waits or a server that refuses one write does not keep the
// catalog from being refreshed. A pull refused with 401 sets auth_expired
// and, when the push ran to its end, gives kPullSessionEndedText; another
// failure gives its text (cut) likewise.
//
// A store failure during the push (reading the newest id or a row,
// remapping, counting, marking) ends the run at once: the report carries
// only `at` and the store's text, nothing of the closing is written, and
// "sync: " + that text is logged as a warning. A closing write that fails
// is logged as a warning and the others still run. Rows already marked
// keep their new states; the row whose outcome failed to be written stays
// as it was before its request.
//
// Once the client is abandoned the run stops before its next row, before
// applying a pull and before the rounding refresh; a request it gave up
// leaves its row as it was (no attempt counted). `abandoned` is set and
// nothing of the closing is written.
SyncRunResult run_sync(const SharedDb& db, const api::ApiClient& client,
                       std::string_view business_id);

// The closing writes of a run, each on its own, a failure of one logged as
// a warning: `last_sync_at` (the report's `at`), `last_sync_error` and the
// sync log entry. Also for a pass that ended before its run.
void record_sync_end(const SharedDb& db, std::string_view business_id, const SyncReport& report);

}  // namespace qzt
