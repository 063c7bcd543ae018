/*
 * Builds snapshots of the session for the interface, as command answers and as the `session`
 * event. session_status works on a copy from current_session and fills the store's part under the
 * store's lock; the event and the `session` command both go through it, so they share one form.
 */
#include "app/session/session_status.h"

#include <utility>

#include "app/app.h"
#include "app/command_set.h"
#include "app/session/credentials.h"
#include "app/state.h"
#include "db/meta.h"
#include "db/meta_keys.h"
#include "log.h"

namespace qzt {

namespace {

// A meta value of the user's store as meta_get reads it (empty text is a
// value), with a failed read taken as absent.
std::optional<std::string> meta_or_none(Db& db, std::string_view key) {
  auto value = meta_get(db, key);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

SessionStatus session_status(AppState& state) {
  SessionStatus status;
  status.data_dir = state.data_dir.string();
  status.data_dir_warning = state.data_dir_not_private;
  std::optional<CurrentSession> session = current_session(state);
  // Signed out, the data folder fields and the server address are filled and the rest keeps its
  // defaults.
  if (!session) {
    status.server_url = api_base_url(state);
    return status;
  }
  const std::string business_id = session->business ? session->business->id : std::string();
  // A session without a store still counts as signed in, with no sync times and zero counts.
  if (session->db) {
    auto store = session->db.lock();
    // Without this test, an empty stored id would equal the empty id of a missing business and
    // report a ready catalog.
    if (!business_id.empty()) {
      auto catalog = meta_or_none(*store, meta_key::kCatalogBusinessId);
      // A catalog stored for another business is not ready for this one.
      status.catalog_ready = catalog && *catalog == business_id;
    }
    status.last_sync_at = meta_or_none(*store, meta_key::kLastSyncAt);
    status.last_sync_error = meta_or_none(*store, meta_key::kLastSyncError);
    if (auto counts = queue_counts(*store, business_id)) status.queue = std::move(*counts);
  }
  status.signed_in = true;
  status.server_url = session->server_url;
  status.user = session->user;
  status.business = session->business;
  status.auth_expired = session->auth_expired;
  return status;
}

WebSession web_session(AppState& state) {
  WebSession out;
  if (auto session = current_session(state)) out.token = session->token;
  out.server_url = api_base_url(state);
  return out;
}

void emit_session(App& app) {
  // emit returns a value only when the shell refuses, so the branch is the failure case.
  if (auto refused = app.shell().emit("session", json::write(session_status(app.state())))) {
    logger()->warn("the event session was not sent: {}", *refused);
  }
}

void register_session_step(CommandSet& commands) { commands.set_emit_session(emit_session); }

Answer session_command(Job& job) { return json::write(session_status(job.state())); }

Answer web_session_command(Job& job) { return json::write(web_session(job.state())); }

}  // namespace qzt
