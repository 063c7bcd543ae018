/*
 * Decides whether a row may go out, and with which method, by testing its stored and outgoing
 * paths before asking the API client.
 */
#include "outbox/sendable.h"

#include <array>

#include "outbox/queued_path.h"

namespace qzt {

std::optional<api::Method> may_send(std::string_view base_url, const RowToSend& row) {
  if (!is_queueable_path(row.queued_path) || !is_queueable_path(row.sent_path)) return std::nullopt;
  const std::array<std::string_view, 2> paths = {row.queued_path, row.sent_path};
  // An unchanged path is passed on once, not as two equal entries.
  const std::size_t distinct = row.sent_path == row.queued_path ? 1 : 2;
  return api::sendable_write(base_url, row.method, std::span(paths).first(distinct),
                             row.client_ref);
}

}  // namespace qzt
