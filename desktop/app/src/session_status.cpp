/*
 * Builds the session status and sends it to the windows as the JSON event `session`. emit_session
 * starts from an EventStatus with signed-out defaults, lays the current session over it when there
 * is one, and writes it out through the json_record descriptions, which pair each member with its
 * name in the JSON.
 */
#include "session_status.h"

#include <cstdint>
#include <optional>
#include <string>

#include "app.h"
#include "build_config.h"
#include "json/json.h"

namespace qzt {

// Until the session status is built from the store (catalog, last sync,
// queue counts) and config.json, the event carries what the state knows and
// the values a failed store read gives.
namespace {

// emit_session never fills these in, so the event carries zero counts and no oldest time.
struct EventQueue {
  int64_t queued = 0;
  int64_t failed = 0;
  std::optional<std::string> oldest_queued_at;
};

constexpr auto json_record(json::of<EventQueue>) {
  return json::record("QueueCounts", json::field("queued", &EventQueue::queued),
                      json::field("failed", &EventQueue::failed),
                      json::field("oldest_queued_at", &EventQueue::oldest_queued_at));
}

struct EventStatus {
  bool signed_in = false;
  std::string server_url;
  std::optional<User> user;
  std::optional<ActiveBusiness> business;
  bool auth_expired = false;
  // This flag, the two sync fields below and the queue keep their defaults in every event sent
  // from here.
  bool catalog_ready = false;
  std::optional<std::string> last_sync_at;
  std::optional<std::string> last_sync_error;
  EventQueue queue;
  std::string data_dir;
};

constexpr auto json_record(json::of<EventStatus>) {
  using S = EventStatus;
  // The quoted names are what the receivers of the event read, so a member can be renamed freely
  // but its quoted name can't.
  return json::record("SessionStatus", json::field("signed_in", &S::signed_in),
                      json::field("server_url", &S::server_url), json::field("user", &S::user),
                      json::field("business", &S::business),
                      json::field("auth_expired", &S::auth_expired),
                      json::field("catalog_ready", &S::catalog_ready),
                      json::field("last_sync_at", &S::last_sync_at),
                      json::field("last_sync_error", &S::last_sync_error),
                      json::field("queue", &S::queue), json::field("data_dir", &S::data_dir));
}

}  // namespace

void emit_session(App& app) {
  EventStatus status;
  status.data_dir = app.state().data_dir.string();
  status.server_url = build::kDefaultApiBase;
  // Without a session the defaults stand: not signed in, no user or business, and the built-in
  // server address. An expired sign-in still counts as signed in, with auth_expired set beside it.
  if (auto session = current_session(app.state())) {
    status.signed_in = true;
    status.server_url = session->server_url;
    status.user = session->user;
    status.business = session->business;
    status.auth_expired = session->auth_expired;
  }
  (void)app.shell().emit("session", json::write(status));
}

}  // namespace qzt
