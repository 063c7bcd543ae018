// The outcome of one sync run: what the push did and whether the catalog was
// pulled. The run fills it, the sync log records it and `sync_now` answers
// it. A report whose `error` is set is still a finished run, not a failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"

namespace qzt {

// The push half of a run.
struct PushReport {
  uint32_t pushed = 0;                 // outbox rows marked synced
  uint32_t failed = 0;                 // outbox rows marked failed
  std::optional<std::string> stopped;  // why the push stopped before the queue was empty
  bool auth_expired = false;           // the server answered 401 to the push or the pull
  bool operator==(const PushReport&) const = default;
};

constexpr auto json_record(json::of<PushReport>) {
  return json::record("PushReport", json::field("pushed", &PushReport::pushed),
                      json::field("failed", &PushReport::failed),
                      json::field("stopped", &PushReport::stopped),
                      json::field("auth_expired", &PushReport::auth_expired));
}

struct SyncReport {
  PushReport push;
  bool pulled = false;               // the pulled catalog was applied to the store
  std::optional<std::string> error;  // what ended the run early or made the pull fail
  std::string at;                    // when the run started (now_rfc3339)
  bool operator==(const SyncReport&) const = default;
};

constexpr auto json_record(json::of<SyncReport>) {
  return json::record("SyncReport", json::field("push", &SyncReport::push),
                      json::field("pulled", &SyncReport::pulled),
                      json::field("error", &SyncReport::error), json::field("at", &SyncReport::at));
}

}  // namespace qzt
