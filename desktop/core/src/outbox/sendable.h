// Whether the push may send a queued row: the one rule, checked once per row
// just before its request, on the row as it stands and, when the id rewrite
// changed its path, on the path it would go out with.
#pragma once

#include <optional>
#include <string_view>

#include "api/client.h"

namespace qzt {

// The method of a queued write: exactly POST, PUT, PATCH or DELETE.
std::optional<api::Method> queued_write_method(std::string_view method);

struct RowToSend {
  std::string_view method;
  std::string_view client_ref;
  std::string_view queued_path;  // as the row holds it
  std::string_view sent_path;    // after the id rewrite; the same when it changed nothing
};

// True when the method is a queued_write_method(), the client reference is
// usable_client_ref(), and both paths pass is_queueable_path() and stay
// under `base_url` (api::confined_url). A row that fails is never sent.
bool may_send(std::string_view base_url, const RowToSend& row);

}  // namespace qzt
