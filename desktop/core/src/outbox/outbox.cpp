#include "outbox/outbox.h"

#include <fmt/format.h>

#include "db/row_reader.h"
#include "json/json_text.h"
#include "outbox/queued_path.h"
#include "outbox/row_writes.h"
#include "outbox/words.h"
#include "uuid.h"

namespace qzt {

namespace {

constexpr std::string_view kShiftsPrefix = "/pos/shifts/";

}  // namespace

bool may_enqueue(std::string_view kind, std::string_view path) {
  return kind == outbox_kind::kCashMovement && path.size() >= kShiftsPrefix.size() &&
         path.starts_with(kShiftsPrefix) && is_queueable_path(path);
}

std::expected<std::string, EnqueueError> enqueue(Db& db, std::string_view business_id,
                                                 std::string_view kind, std::string_view path,
                                                 const nlohmann::json& payload,
                                                 std::string_view created_at) {
  if (!may_enqueue(kind, path)) {
    return std::unexpected(EnqueueError{EnqueueError::Kind::Refused,
                                        fmt::format("{} can't be queued to {}", kind, path)});
  }
  std::string client_ref = new_client_ref();
  const std::string payload_json = json_text(payload);
  auto inserted =
      insert_outbox_row(db, {client_ref, business_id, kind, path, payload_json, created_at});
  if (!inserted) {
    return std::unexpected(EnqueueError{EnqueueError::Kind::Store, inserted.error().message});
  }
  return client_ref;
}

DbResult<OutboxItem> map_pending_row(const Statement& row) {
  RowReader read(row);
  OutboxItem item;
  item.client_ref = read.text();
  item.kind = read.text();
  item.status = read.text();
  item.attempts = read.integer();
  item.error = read.optional_text();
  item.created_at = read.text();
  return read.finish(std::move(item));
}

DbResult<std::vector<OutboxItem>> list_pending(Db& db, std::string_view business_id) {
  static const std::string sql = fmt::format(
      "SELECT client_ref, kind, status, attempts, error, created_at FROM outbox\n"
      "WHERE business_id = ?1 AND status IN ({}, {}) ORDER BY id DESC LIMIT 200",
      sql_word(outbox_status::kQueued), sql_word(outbox_status::kFailed));
  return select_rows<OutboxItem>(db, sql, business_id, map_pending_row);
}

DbResult<int64_t> newest_outbox_id(Db& db) {
  auto newest = db.cached("SELECT coalesce(max(id), 0) FROM outbox");
  if (!newest) return std::unexpected(newest.error());
  auto row = newest->step();
  if (!row) return std::unexpected(row.error());
  return *row ? newest->integer(0) : DbResult<int64_t>(0);
}

}  // namespace qzt
