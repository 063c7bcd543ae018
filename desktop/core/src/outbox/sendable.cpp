#include "outbox/sendable.h"

#include "outbox/outbox.h"
#include "outbox/queued_path.h"

namespace qzt {

namespace {

bool may_go_to(std::string_view base_url, std::string_view path) {
  return is_queueable_path(path) && api::confined_url(base_url, path).has_value();
}

}  // namespace

std::optional<api::Method> queued_write_method(std::string_view method) {
  auto parsed = api::parse_method(method);
  if (!parsed || *parsed == api::Method::Get) return std::nullopt;
  return parsed;
}

bool may_send(std::string_view base_url, const RowToSend& row) {
  return queued_write_method(row.method) && may_go_to(base_url, row.queued_path) &&
         (row.sent_path == row.queued_path || may_go_to(base_url, row.sent_path)) &&
         usable_client_ref(row.client_ref);
}

}  // namespace qzt
