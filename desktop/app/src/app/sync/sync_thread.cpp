#include "app/sync/sync_thread.h"

#include <exception>
#include <mutex>
#include <utility>

#include "api/account_calls.h"
#include "app/app.h"
#include "app/session/session_status.h"
#include "app/state.h"
#include "log.h"
#include "stored_session.h"
#include "sync/run.h"
#include "timefmt.h"

namespace qzt {

namespace {

// The session's client, given up once the session ends.
api::ApiClient client_for(const CurrentSession& session, const api::Timeouts& timeouts) {
  api::ApiClient client = api::new_api_client(session.server_url, session.token, timeouts);
  api::abandon_on(client, session.ended());
  return client;
}

// The server has ended the session: it is marked expired, and the log says
// so when this is news, once for each end however many passes meet it.
void session_ended(AppState& state, const CurrentSession& session) {
  if (mark_auth_expired(state, session)) logger()->warn("sync: {}", kSessionRefusedText);
}

// The server refused the session at GET /auth/me, or answered for another
// user: the pass ends there, recorded as a run that met the session's end.
std::string session_refused(AppState& state, const CurrentSession& session) {
  session_ended(state, session);
  if (session.business) {
    SyncReport report;
    report.at = now_rfc3339();
    report.error = kSessionRefusedText;
    record_sync_end(session.db, session.business->id, report);
  }
  return kSessionRefusedText;
}

// One pass of the thread; a failure is logged (a refusal only by the pass,
// once per end) and the event follows.
void thread_pass(App& app, const SyncThreadOptions& options) {
  try {
    auto pass = sync_pass(app.state(), options.timeouts);
    if (!pass && pass.error() != kSessionRefusedText) logger()->warn("sync: {}", pass.error());
  } catch (const std::exception& e) {
    logger()->warn("sync: internal error: {}", e.what());
  } catch (...) {
    logger()->warn("sync: internal error: the pass ended abnormally");
  }
  try {
    emit_session(app);
  } catch (...) {
    // Out of memory building the status: the next pass sends it again.
  }
}

}  // namespace

std::expected<SyncReport, std::string> sync_pass(AppState& state, const api::Timeouts& timeouts) {
  std::lock_guard pass_lock(state.sync_lock);
  std::optional<CurrentSession> first = current_session(state);
  if (!first) return std::unexpected(std::string(kSignedOutText));
  const api::ApiClient client = client_for(*first, timeouts);

  if (auto me = api::get_me(client)) {
    // An answer for another user is not this session's: nothing of it is
    // kept (the next start would restore that user on this user's store).
    if (me->user.id != first->user.id) return std::unexpected(session_refused(state, *first));
    store_session_json(first->db, *me);
    // Only while the slot still holds this session; after a sign-out (or a
    // new sign-in) nothing changes.
    (void)refresh_active_business(state, *first, me->active_business);
  } else if (me.error().kind == api::ApiError::Kind::Http && me.error().status == 401) {
    return std::unexpected(session_refused(state, *first));
  }
  // Any other failure of the check: the run goes on and meets it itself.

  std::optional<CurrentSession> session = current_session(state);
  if (!session) return std::unexpected(std::string(kSignedOutText));
  if (!session->business) return std::unexpected(std::string(kNoBusinessText));
  // A sign-out and a new sign-in since the first copy: that session's rows go
  // out with its own address and token, never with the first one's.
  std::optional<api::ApiClient> other;
  if (session->generation() != first->generation()) other = client_for(*session, timeouts);
  SyncRunResult run = run_sync(session->db, other ? *other : client, session->business->id);
  // Signed out (or replaced by another sign-in) during the run, which gave
  // up at its next step.
  if (run.abandoned) return std::unexpected(std::string(kSignedOutText));

  const SyncReport& report = run.report;
  if (report.push.auth_expired) session_ended(state, *session);
  if (report.push.pushed > 0 || report.pulled || run.changed_before_store_failure) {
    wake_backup(state);
  }
  return report;
}

void sync_thread(App& app, WakeReceiver wakes, SyncThreadOptions options, std::stop_token stop) {
  for (;;) {
    const auto waited = wakes.wait_for(options.interval, stop);
    if (waited == WakeReceiver::Wait::Closed || waited == WakeReceiver::Wait::Stopped) return;
    (void)wakes.drain();  // a burst of wakes is one pass
    try {
      if (!current_session(app.state())) continue;  // signed out: no pass, no event
    } catch (...) {
      // Out of memory copying the session: this wake is lost, the next one
      // looks again.
      logger()->warn("sync: internal error: the session could not be read");
      continue;
    }
    thread_pass(app, options);
  }
}

void spawn_sync_thread(App& app, WakeReceiver wakes, SyncThreadOptions options) {
  app.background().spawn(kSyncThreadName, "spawn the sync thread",
                         [&app, wakes = std::move(wakes), options](std::stop_token stop) mutable {
                           sync_thread(app, std::move(wakes), options, stop);
                         });
}

}  // namespace qzt
