#include "outbox/outbox.h"

#include <fmt/format.h>

#include "api/client.h"
#include "db/row_reader.h"
#include "outbox/queued_path.h"
#include "uuid.h"

namespace qzt {

namespace {

constexpr std::string_view kQueueableKind = "cash_movement";
constexpr std::string_view kShiftsPrefix = "/pos/shifts/";

}  // namespace

bool usable_client_ref(std::string_view client_ref) {
  return client_ref.find_first_not_of(" \t") != std::string_view::npos &&
         api::valid_header_value(client_ref);
}

bool may_enqueue(std::string_view kind, std::string_view path) {
  return kind == kQueueableKind && path.size() >= kShiftsPrefix.size() &&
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
  std::string client_ref = "dsk-" + new_uuid_v4();
  auto inserted = [&]() -> DbResult<> {
    auto insert = db.cached(
        "INSERT INTO outbox (client_ref, business_id, kind, method, path, payload_json, "
        "created_at)\n"
        "VALUES (?1, ?2, ?3, 'POST', ?4, ?5, ?6)");
    if (!insert) return std::unexpected(insert.error());
    return insert->bind(1, client_ref)
        .bind(2, business_id)
        .bind(3, kind)
        .bind(4, path)
        .bind(5, json_text(payload))
        .bind(6, created_at)
        .run();
  }();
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
  return select_rows<OutboxItem>(
      db,
      "SELECT client_ref, kind, status, attempts, error, created_at FROM outbox\n"
      "WHERE business_id = ?1 AND status IN ('queued', 'failed') ORDER BY id DESC LIMIT 200",
      business_id, map_pending_row);
}

DbResult<bool> retry_failed(Db& db, std::string_view business_id, std::string_view client_ref) {
  auto update = db.cached(
      "UPDATE outbox SET status = 'queued', error = NULL "
      "WHERE business_id = ?1 AND client_ref = ?2 AND status = 'failed'");
  if (!update) return std::unexpected(update.error());
  if (auto ran = update->bind(1, business_id).bind(2, client_ref).run(); !ran) {
    return std::unexpected(ran.error());
  }
  return db.changes() == 1;
}

std::string json_text(const nlohmann::json& value) { return json::write_value(value); }

}  // namespace qzt
