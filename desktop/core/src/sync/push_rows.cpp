#include "sync/push_rows.h"

#include "db/row_reader.h"
#include "json/strict.h"
#include "outbox/outbox.h"

namespace qzt {

namespace {

std::optional<std::string> fiscal_text(const nlohmann::json& answer) {
  const nlohmann::json* fiscal = json::find_member(answer, "fiscal");
  if (fiscal == nullptr || fiscal->is_null()) return std::nullopt;
  return json_text(*fiscal);
}

DbResult<> update_row(Db& db, std::string_view sql, int64_t id, std::string_view error) {
  auto update = db.cached(sql);
  if (!update) return std::unexpected(update.error());
  return update->bind(1, error).bind(2, id).run();
}

}  // namespace

DbResult<std::optional<QueuedRow>> next_queued_row(Db& db, std::string_view business_id,
                                                   int64_t after) {
  auto select = db.cached(
      "SELECT id, client_ref, kind, method, path, payload_json FROM outbox\n"
      "WHERE business_id = ?1 AND status = 'queued' AND id > ?2 ORDER BY id LIMIT 1");
  if (!select) return std::unexpected(select.error());
  select->bind(1, business_id).bind(2, after);
  return first_row<QueuedRow>(*select, [](const Statement& found) {
    RowReader read(found);
    QueuedRow row;
    row.id = read.integer();
    row.client_ref = read.text();
    row.kind = read.text();
    row.method = read.text();
    row.path = read.text();
    row.payload_json = read.text();
    return read.finish(std::move(row));
  });
}

DbResult<> count_attempt(Db& db, int64_t id) {
  auto update = db.cached("UPDATE outbox SET attempts = min(attempts + 1, ?2) WHERE id = ?1");
  if (!update) return std::unexpected(update.error());
  return update->bind(1, id).bind(2, kMaxOutboxAttempts).run();
}

DbResult<> mark_synced(Db& db, const QueuedRow& row, const nlohmann::json& answer,
                       std::string_view time) {
  auto synced = db.cached(
      "UPDATE outbox SET status = 'synced', error = NULL, result_json = ?1, synced_at = ?2 "
      "WHERE client_ref = ?3");
  if (!synced) return std::unexpected(synced.error());
  if (auto ran = synced->bind(1, json_text(answer)).bind(2, time).bind(3, row.client_ref).run();
      !ran) {
    return ran;
  }
  if (row.kind == "pos_sale") {
    auto sale = db.cached(
        "UPDATE sales SET receipt_no = ?1, transaction_id = ?2, fiscal_json = ?3 "
        "WHERE client_ref = ?4");
    if (!sale) return std::unexpected(sale.error());
    auto ran = sale->bind(1, json::string_member(answer, "receipt_number"))
                   .bind(2, json::string_member(answer, "transaction_id"))
                   .bind(3, fiscal_text(answer))
                   .bind(4, row.client_ref)
                   .run();
    return ran;
  }
  return {};
}

DbResult<> mark_failed(Db& db, int64_t id, std::string_view error) {
  return update_row(db, "UPDATE outbox SET status = 'failed', error = ?1 WHERE id = ?2", id, error);
}

DbResult<> keep_error(Db& db, int64_t id, std::string_view error) {
  return update_row(db, "UPDATE outbox SET error = ?1 WHERE id = ?2", id, error);
}

}  // namespace qzt
