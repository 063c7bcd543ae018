#include "session_status.h"

#include <nlohmann/json.hpp>

#include "app.h"

namespace qzt {

void emit_session(App& app) {
  // TODO(session status): payload placeholder until the status record exists.
  auto session = current_session(app.state());
  nlohmann::ordered_json payload = {{"signed_in", session.has_value()}};
  (void)app.shell().emit("session", payload.dump());
}

}  // namespace qzt
