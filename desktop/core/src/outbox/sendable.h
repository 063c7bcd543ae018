// Whether the push may send a queued row: the one rule, checked once per row
// just before its request, on the row as it stands and, when the id rewrite
// changed its path, on the path it would go out with. The outbox's own rule
// of a row's path comes first, then what the API client requires of a write
// (api::sendable_write).
#pragma once

#include <optional>
#include <string_view>

#include "api/client.h"

namespace qzt {

struct RowToSend {
  std::string_view method;
  std::string_view client_ref;
  std::string_view queued_path;  // as the row holds it
  std::string_view sent_path;    // after the id rewrite; the same when it changed nothing
};

// The method to send the row with, or none when it may not be sent: both
// paths must pass is_queueable_path(), and the write must be one the client
// sends (api::sendable_write: the method exactly POST, PUT, PATCH or DELETE,
// both paths under `base_url`, the client reference a usable idempotency
// key). A row that fails is never sent.
std::optional<api::Method> may_send(std::string_view base_url, const RowToSend& row);

}  // namespace qzt
