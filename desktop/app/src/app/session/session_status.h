// The session as the interface sees it: SessionStatus (the answer of
// `session`, `sign_in` and `switch_business` and the payload of the event
// `session`) and WebSession (what the page needs to call the cloud API
// itself). Nothing here changes any state.
#pragma once

#include <optional>
#include <string>

#include "api/account.h"
#include "app/command.h"
#include "json/json.h"
#include "outbox/queue_counts.h"

namespace qzt {

class App;
struct AppState;
class CommandSet;

struct SessionStatus {
  bool signed_in = false;
  std::string server_url;
  std::optional<User> user;
  std::optional<ActiveBusiness> business;
  bool auth_expired = false;
  bool catalog_ready = false;
  std::optional<std::string> last_sync_at;
  std::optional<std::string> last_sync_error;
  QueueCounts queue;
  std::string data_dir;
  // Why the data folder is not trusted with the session, or none.
  std::optional<std::string> data_dir_warning;
  bool operator==(const SessionStatus&) const = default;
};

constexpr auto json_record(json::of<SessionStatus>) {
  using S = SessionStatus;
  return json::record(
      "SessionStatus", json::field("signed_in", &S::signed_in),
      json::field("server_url", &S::server_url), json::field("user", &S::user),
      json::field("business", &S::business), json::field("auth_expired", &S::auth_expired),
      json::field("catalog_ready", &S::catalog_ready),
      json::field("last_sync_at", &S::last_sync_at),
      json::field("last_sync_error", &S::last_sync_error), json::field("queue", &S::queue),
      json::field("data_dir", &S::data_dir), json::field("data_dir_warning", &S::data_dir_warning));
}

struct WebSession {
  std::optional<std::string> token;  // none when signed out or the session has none
  std::string server_url;
  bool operator==(const WebSession&) const = default;
};

constexpr auto json_record(json::of<WebSession>) {
  return json::record("WebSession", json::field("token", &WebSession::token),
                      json::field("server_url", &WebSession::server_url));
}

// The status at this moment. Never fails: a failed store read gives false,
// null or zero counts, each read on its own. The session slot's lock is
// held only for the copy, the store's lock for the three meta reads and the
// count together.
SessionStatus session_status(AppState& state);

// The session's token (handed out whatever auth_expired says) and
// api_base_url.
WebSession web_session(AppState& state);

// Sends the event `session` to every window with the status built at the
// moment of sending; never fails (a shell that refuses it is logged).
void emit_session(App& app);

// Makes emit_session what the commands' step EmitSession does; start-up
// calls it with the command table (register_commands).
void register_session_step(CommandSet& commands);

// The commands `session` and `web_session`.
Answer session_command(Job& job);
Answer web_session_command(Job& job);

}  // namespace qzt
